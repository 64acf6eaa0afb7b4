# hanjadb.exe under Wine on what may lie at a dictionary's or an output's name (FIFOs, a device,
# links, a second name; made on the host by support/prepare_path_kinds.cmake): every command is
# refused with status 2 without waiting (each under a time limit), and nothing in the folder
# changes. The native table is CliTest.WhatLiesAtANameIsRefusedWithoutWaiting.
#
#   cmake -DEMULATOR=wine -DTOOL=hanjadb.exe -DWORK=dir -P wine_path_kinds.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../support/prepare_path_kinds.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/words.txt "한국:韓國:\n한국:寒國:\n")

# Output goes to files, not pipes: the wineserver that a run starts keeps a pipe open for a few
# seconds after the program ended, and execute_process would wait for it.
function(run expected_status)
  execute_process(COMMAND ${EMULATOR} ${TOOL} ${ARGN}
                  WORKING_DIRECTORY ${WORK} TIMEOUT 60 RESULT_VARIABLE status
                  OUTPUT_FILE ${WORK}/out.txt ERROR_FILE ${WORK}/err.txt)
  file(READ ${WORK}/out.txt out)
  file(READ ${WORK}/err.txt err)
  if(NOT status STREQUAL expected_status)
    message(SEND_ERROR "hanjadb ${ARGN}: status ${status}, expected ${expected_status}\n${out}\n${err}")
  endif()
endfunction()

run(0 build main.dic words.txt)
prepare_path_kinds(${WORK}/prepared)
path_kinds_state(${WORK}/prepared before)
file(STRINGS ${WORK}/prepared/prepared.txt kinds)
foreach(kind IN LISTS kinds)
  set(x prepared/${kind})
  run(2 --main main.dic --user ${x} add 하늘 天空)
  run(2 --main main.dic --user ${x} lookup 한국)
  run(2 --main ${x} lookup 한국)
  if(kind MATCHES "fifo|device")
    run(2 check ${x})
    run(2 export ${x})
    run(2 build ${x} words.txt)
    run(2 build --force ${x} words.txt)
    run(2 export --force main.dic ${x})
    run(2 compact --force main.dic ${x})
  endif()
endforeach()
path_kinds_state(${WORK}/prepared after)
if(NOT before STREQUAL after)
  message(FATAL_ERROR "what lies in prepared/ changed:\nbefore:\n${before}\nafter:\n${after}")
endif()
