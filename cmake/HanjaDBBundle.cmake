# The Windows bundle: one zip a host team unzips next to their program. KvoMavid.dll,
# KvoBL70.dll, hanjadb.exe, the public header, a .def file and an import library for MSVC hosts,
# the default main dictionary, docs and licence notices.
#   cmake --build --preset windows --target hanjadb_windows_bundle

include_guard(GLOBAL)

set(_bundle_name HanjaDB-${PROJECT_VERSION}-win32)
set(_bundle_dir ${CMAKE_BINARY_DIR}/bundle)
set(_stage ${_bundle_dir}/${_bundle_name})
set(HANJADB_WINDOWS_BUNDLE ${_bundle_dir}/${_bundle_name}.zip)

# MSVC's linker looks for the __stdcall name _CreateMavidModule@4; the DLL exports the
# undecorated name. --kill-at makes the import library bind one to the other.
find_program(HANJADB_LLVM_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool REQUIRED)
set(_msvc_def ${_bundle_dir}/KvoMavid-stdcall.def)
file(WRITE ${_msvc_def} "LIBRARY KvoMavid.dll\nEXPORTS\n    CreateMavidModule@4\n")
set(_msvc_lib ${_bundle_dir}/KvoMavid.lib)
add_custom_command(
  OUTPUT ${_msvc_lib}
  COMMAND ${HANJADB_LLVM_DLLTOOL} -m i386 -k -d ${_msvc_def} -D KvoMavid.dll -l ${_msvc_lib}
  DEPENDS ${_msvc_def}
  COMMENT "MSVC import library for KvoMavid.dll"
  VERBATIM)

set(_word_list_notice /usr/share/doc/libhangul-data/copyright)
add_custom_command(
  OUTPUT ${HANJADB_WINDOWS_BUNDLE}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_stage} ${HANJADB_WINDOWS_BUNDLE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage}/include/hanjadb ${_stage}/lib ${_stage}/docs
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:KvoMavid> $<TARGET_FILE:KvoBL70>
          $<TARGET_FILE:hanjadb> ${HANJADB_DEFAULT_DICTIONARY_FILE} ${PROJECT_SOURCE_DIR}/README.md
          ${_stage}
  # The build keeps its debug information; the bundle does not need it.
  COMMAND ${CMAKE_STRIP} --strip-debug ${_stage}/$<TARGET_FILE_NAME:KvoMavid>
          ${_stage}/$<TARGET_FILE_NAME:KvoBL70> ${_stage}/$<TARGET_FILE_NAME:hanjadb>
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/LICENSE ${_stage}/LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${_word_list_notice} ${_stage}/word-list-copyright.txt
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/include/hanjadb
          ${_stage}/include/hanjadb
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/src/component/KvoMavid.def ${_msvc_lib}
          ${_stage}/lib
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/docs ${_stage}/docs
  COMMAND ${CMAKE_COMMAND} -E chdir ${_bundle_dir}
          ${CMAKE_COMMAND} -E tar cf ${HANJADB_WINDOWS_BUNDLE} --format=zip ${_bundle_name}
  DEPENDS KvoMavid KvoBL70 hanjadb ${HANJADB_DEFAULT_DICTIONARY_FILE} ${_msvc_lib}
          ${PROJECT_SOURCE_DIR}/src/component/KvoMavid.def ${PROJECT_SOURCE_DIR}/LICENSE
  COMMENT "Windows bundle ${_bundle_name}.zip"
  VERBATIM)
add_custom_target(hanjadb_windows_bundle ALL DEPENDS ${HANJADB_WINDOWS_BUNDLE})
