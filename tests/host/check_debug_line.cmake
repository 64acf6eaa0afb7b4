# Runs host_c_test in --unload or --exit mode and checks what reaches the debug output: the
# host's markers and the component's detach line, in this order, the detach line exactly once:
#   unload: loaded, released, detach, unloaded
#   exit:   loaded, released, detach
#
# -DEMULATOR=<wine or empty> -DHOST=<host_c_test> -DLIBRARY=<component> -DMODE=unload|exit
# -DWINDOWS=<true when the programs are Windows programs>
#
# On Windows the debug output is OutputDebugStringA, which Wine prints on standard error with
# its debugstr channel; natively the component writes it to standard error when
# HANJADB_DEBUG_OUTPUT is set, and the host writes its markers there too.

cmake_minimum_required(VERSION 3.25)

set(_detach "DllMain() : DLL_PROCESS_DETACH -  KvoMavid End!")

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env HANJADB_DEBUG_OUTPUT=1 WINEDEBUG=-all,warn+debugstr
          ${EMULATOR} ${HOST} --${MODE} ${LIBRARY}
  RESULT_VARIABLE _result
  OUTPUT_VARIABLE _out
  ERROR_VARIABLE _err)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "host_c_test --${MODE} failed (${_result}):\n${_out}${_err}")
endif()

# Each line of the debug output, in the form it reaches standard error.
function(_debug_line text out)
  if(WINDOWS)
    string(REPLACE "\n" "\\n" text "${text}\n")
    set(${out} "OutputDebugStringA \"${text}\"" PARENT_SCOPE)
  else()
    set(${out} "${text}" PARENT_SCOPE)
  endif()
endfunction()

set(_events loaded released detach unloaded)
set(_texts "host: loaded" "host: released" "${_detach}" "host: unloaded")

# One list element a line: brackets (which hold CMake's list splitting) become braces; none of
# the texts looked for holds any.
string(REPLACE ";" "," _escaped "${_err}")
string(REPLACE "[" "{" _escaped "${_escaped}")
string(REPLACE "]" "}" _escaped "${_escaped}")
string(REPLACE "\n" ";" _lines "${_escaped}")
set(_seen "")
foreach(_line IN LISTS _lines)
  foreach(_i RANGE 3)
    list(GET _events ${_i} _event)
    list(GET _texts ${_i} _text)
    _debug_line("${_text}" _expected)
    if(WINDOWS)
      string(FIND "${_line}" "${_expected}" _at REVERSE)
      string(LENGTH "${_line}" _line_length)
      string(LENGTH "${_expected}" _expected_length)
      math(EXPR _end "${_at} + ${_expected_length}")
      if(_at GREATER_EQUAL 0 AND _end EQUAL _line_length)
        list(APPEND _seen ${_event})
      endif()
    elseif(_line STREQUAL _expected)
      list(APPEND _seen ${_event})
    endif()
  endforeach()
endforeach()

if(MODE STREQUAL "unload")
  set(_want loaded released detach unloaded)
else()
  set(_want loaded released detach)
endif()
if(NOT _seen STREQUAL _want)
  message(FATAL_ERROR "debug output: got [${_seen}], want [${_want}]\nstderr:\n${_err}")
endif()
message(STATUS "debug output: ${_seen}")
