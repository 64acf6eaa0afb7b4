# Helpers shared by every CMakeLists.txt of the project.

include_guard(GLOBAL)

# Warnings on all of our own targets (not on third-party code); errors only where asked for (the
# presets and CI), so that a plain build with another compiler's or optimiser's false warnings
# still succeeds.
option(HANJADB_WERROR "Treat compiler warnings as errors" OFF)
function(hanjadb_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(HANJADB_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# hanjadb_add_test(<name> SOURCES <src>... [LIBS <lib>...])
#
# One GoogleTest executable, registered with CTest as <name>. When cross compiling, CTest runs it
# through CMAKE_CROSSCOMPILING_EMULATOR (Wine). Nothing when HANJADB_TESTS is off.
function(hanjadb_add_test name)
  if(NOT HANJADB_TESTS)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;LIBS")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "hanjadb_add_test(${name}): unknown arguments: ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "hanjadb_add_test(${name}): SOURCES is required")
  endif()

  add_executable(${name} ${ARG_SOURCES})
  hanjadb_target_defaults(${name})
  target_link_libraries(${name} PRIVATE GTest::gtest_main ${ARG_LIBS})
  if(WIN32 OR CMAKE_CROSSCOMPILING)
    # No libstdc++/libgcc/winpthread DLLs to find at run time.
    target_link_options(${name} PRIVATE -static)
  endif()

  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  if(WIN32 OR CMAKE_CROSSCOMPILING)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "WINEDEBUG=-all")
  endif()
endfunction()

# Windows: gives target a version resource (7.0.1.141) naming file, with description; type is
# VFT_DLL or VFT_APP.
function(hanjadb_version_resource target file description type)
  if(NOT WIN32)
    return()
  endif()
  set(HANJADB_RC_FILE ${file})
  set(HANJADB_RC_NAME ${target})
  set(HANJADB_RC_DESCRIPTION ${description})
  set(HANJADB_RC_TYPE ${type})
  set(_rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${_rc} @ONLY)
  target_sources(${target} PRIVATE ${_rc})
endfunction()

# Windows: the one set of PE header settings of every binary we ship (KvoMavid.dll, KvoBL70.dll,
# hanjadb.exe), whichever linker makes it (GNU ld, or lld for the delay-loading DLL, whose
# defaults differ): Windows Vista (6.0) as operating system and subsystem version, the GUI
# subsystem for DLLs (what MSVC gives a DLL) and the console subsystem for the tool. kind is DLL or
# CONSOLE.
function(hanjadb_windows_link_settings target kind)
  if(NOT WIN32)
    return()
  endif()
  if(kind STREQUAL "DLL")
    set(_subsystem windows)
  else()
    set(_subsystem console)
  endif()
  target_link_options(${target} PRIVATE -Wl,--subsystem,${_subsystem}:6.0
    -Wl,--major-os-version,6 -Wl,--minor-os-version,0)
endfunction()
