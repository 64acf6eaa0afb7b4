# The Windows bundle: one zip that unzips into one folder a host can use as it is. KvoMavid.dll,
# KvoBL70.dll, hanjadb.exe and the default main dictionary at its top, stripped; the public
# header; import libraries for MSVC and MinGW and the .def file they come from; sample hosts in
# C and C++; a Windows README; docs; the licence notices of everything linked in. The debug
# information stays beside the build (bundle/debug/), not in the zip.
#   cmake --build --preset windows --target hanjadb_windows_bundle

include_guard(GLOBAL)

set(_bundle_name HanjaDB-${PROJECT_VERSION}-win32)
set(_bundle_dir ${CMAKE_BINARY_DIR}/bundle)
set(_stage ${_bundle_dir}/${_bundle_name})
set(_debug_dir ${_bundle_dir}/debug)
set(HANJADB_WINDOWS_BUNDLE ${_bundle_dir}/${_bundle_name}.zip)
set(_packaging ${PROJECT_SOURCE_DIR}/packaging/windows)

# Import libraries from the .def file that the bundle ships: the MSVC form (short import
# format, as MSVC's lib writes it) and the GNU form. -k binds the __stdcall name
# _CreateMavidModule@4 to the undecorated export.
find_program(HANJADB_LLVM_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool REQUIRED)
find_program(HANJADB_GNU_DLLTOOL NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-dlltool REQUIRED)
set(_def ${_packaging}/KvoMavid.def)
set(_msvc_lib ${_bundle_dir}/KvoMavid.lib)
set(_mingw_lib ${_bundle_dir}/libKvoMavid.dll.a)
# GNU dlltool names the archive's members and its head and tail symbols after the output path:
# both are written by their file names alone, in their folder, so that no build path goes into
# a shipped file and two builds in two folders give the same bytes.
add_custom_command(
  OUTPUT ${_msvc_lib} ${_mingw_lib}
  COMMAND ${HANJADB_LLVM_DLLTOOL} -m i386 -k -d ${_def} -D KvoMavid.dll -l KvoMavid.lib
  COMMAND ${HANJADB_GNU_DLLTOOL} -k -d ${_def} -D KvoMavid.dll -l libKvoMavid.dll.a
  WORKING_DIRECTORY ${_bundle_dir}
  DEPENDS ${_def}
  COMMENT "Import libraries for KvoMavid.dll"
  VERBATIM)

# The Windows README, with the version filled in.
set(_readme ${_bundle_dir}/README.txt)
configure_file(${_packaging}/README.txt ${_readme} @ONLY NEWLINE_STYLE CRLF)

# Licence notices: what each covers, and the Debian copyright file it comes from.
set(_notices
  "word-list|/usr/share/doc/libhangul-data/copyright|main.dic is made from hanja.txt of libhangul (Debian package libhangul-data), under the BSD-3 licence below."
  "gcc-runtime|/usr/share/doc/gcc-mingw-w64-base/copyright|libgcc and libstdc++ of GCC (MinGW-w64 target) are linked into KvoMavid.dll, KvoBL70.dll and hanjadb.exe, under the GCC Runtime Library Exception."
  "mingw-w64|/usr/share/doc/mingw-w64-i686-dev/copyright|The MinGW-w64 runtime (start-up code, libmingwex, the delay-load helper) and winpthreads are linked into KvoMavid.dll, KvoBL70.dll and hanjadb.exe."
  "unicode|/usr/share/doc/unicode-data/copyright|The Han character tables compiled into KvoMavid.dll and hanjadb.exe (compatibility ideographs, variant forms, Korean readings) are made from the Unicode Character Database (Debian package unicode-data: UnicodeData.txt, Unihan_Variants.txt, Unihan_Readings.txt), under the Unicode licence below. The tables hold a selection of that data, rearranged."
  "CLI11|/usr/share/doc/libcli11-dev/copyright|CLI11 (command-line parsing) is compiled into hanjadb.exe."
  "utfcpp|/usr/share/doc/libutfcpp-dev/copyright|utfcpp (UTF-8 conversion) is compiled into hanjadb.exe.")
set(_notice_files "")
foreach(_notice IN LISTS _notices)
  string(REPLACE "|" ";" _parts "${_notice}")
  list(GET _parts 0 _name)
  list(GET _parts 1 _source)
  list(GET _parts 2 _title)
  set(_out ${_bundle_dir}/licenses/${_name}.txt)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${_source} -DOUT=${_out} "-DTITLE=${_title}"
            -P ${PROJECT_SOURCE_DIR}/cmake/bundle_notice.cmake
    DEPENDS ${_source} ${PROJECT_SOURCE_DIR}/cmake/bundle_notice.cmake
    COMMENT "Licence notice ${_name}.txt"
    VERBATIM)
  list(APPEND _notice_files ${_out})
endforeach()

set(_binaries KvoMavid KvoBL70 hanjadb)
set(_strip_commands "")
foreach(_target IN LISTS _binaries)
  # Debug information beside the build, then everything but what the loader needs stripped
  # from the copy in the bundle (COFF symbol table included).
  list(APPEND _strip_commands
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${_target}>
            ${_debug_dir}/$<TARGET_FILE_NAME:${_target}>.debug
    COMMAND ${CMAKE_STRIP} --strip-all ${_stage}/$<TARGET_FILE_NAME:${_target}>)
endforeach()

add_custom_command(
  OUTPUT ${HANJADB_WINDOWS_BUNDLE}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_stage} ${HANJADB_WINDOWS_BUNDLE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage}/include/hanjadb ${_stage}/lib
          ${_stage}/samples ${_stage}/licenses ${_stage}/docs ${_debug_dir}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:KvoMavid> $<TARGET_FILE:KvoBL70>
          $<TARGET_FILE:hanjadb> ${HANJADB_DEFAULT_DICTIONARY_FILE} ${_readme} ${_stage}
  ${_strip_commands}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/LICENSE ${_stage}/LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${_notice_files} ${_stage}/licenses
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/include/hanjadb
          ${_stage}/include/hanjadb
  COMMAND ${CMAKE_COMMAND} -E copy ${_def} ${_msvc_lib} ${_mingw_lib} ${_stage}/lib
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/samples/host.c
          ${PROJECT_SOURCE_DIR}/samples/host.cpp ${_stage}/samples
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/docs ${_stage}/docs
  COMMAND ${CMAKE_COMMAND} -E chdir ${_bundle_dir}
          ${CMAKE_COMMAND} -E tar cf ${HANJADB_WINDOWS_BUNDLE} --format=zip ${_bundle_name}
  DEPENDS ${_binaries} ${HANJADB_DEFAULT_DICTIONARY_FILE} ${_msvc_lib} ${_mingw_lib} ${_def}
          ${_readme} ${_notice_files} ${PROJECT_SOURCE_DIR}/LICENSE
          ${PROJECT_SOURCE_DIR}/samples/host.c ${PROJECT_SOURCE_DIR}/samples/host.cpp
          ${PROJECT_SOURCE_DIR}/include/hanjadb/hanjadb.h
          ${PROJECT_SOURCE_DIR}/include/hanjadb/com_types.h
  COMMENT "Windows bundle ${_bundle_name}.zip"
  VERBATIM)
add_custom_target(hanjadb_windows_bundle ALL DEPENDS ${HANJADB_WINDOWS_BUNDLE})
