# Runs a Windows test program under Wine on the kinds that support/prepare_path_kinds.cmake makes
# on the host (HANJADB_PREPARED_KINDS), then checks that nothing in their folder changed.
#
#   cmake -DEMULATOR=wine -DPROGRAM=path_kinds_test.exe -DWORK=dir -P wine_path_kinds.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../support/prepare_path_kinds.cmake)

set(folder ${WORK}/prepared)
prepare_path_kinds(${folder})
path_kinds_state(${folder} before)
wine_path(${folder} windows_folder)
set(ENV{HANJADB_PREPARED_KINDS} "${windows_folder}")
# Output goes to files: a pipe would be held open by the wineserver for seconds after the end.
execute_process(COMMAND ${EMULATOR} ${PROGRAM} RESULT_VARIABLE status TIMEOUT 300
                OUTPUT_FILE ${WORK}/out.txt ERROR_FILE ${WORK}/err.txt)
file(READ ${WORK}/out.txt out)
file(READ ${WORK}/err.txt err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM}: status ${status}\n${out}\n${err}")
endif()
path_kinds_state(${folder} after)
if(NOT before STREQUAL after)
  message(FATAL_ERROR "${PROGRAM} changed what lies in ${folder}:\nbefore:\n${before}\nafter:\n${after}")
endif()
file(REMOVE_RECURSE ${folder})
