# hanjadb.exe under Wine: build a dictionary from a small word list, look a word up in both
# directions and check the file.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/words.txt "# smoke test\n한국:韓國:\n한국:寒國:\n")

function(run expected_status)
  execute_process(COMMAND ${EMULATOR} ${TOOL} ${ARGN}
                  WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL expected_status)
    message(FATAL_ERROR "hanjadb ${ARGN}: status ${status}, expected ${expected_status}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run(0 build main.dic words.txt)
run(0 --main main.dic --user user.dic lookup 한국 韓國)
string(REPLACE "\r" "" out "${out}")
if(NOT out STREQUAL "한국: 韓國 寒國\n韓國: 한국\n")
  message(FATAL_ERROR "unexpected lookup output:\n${out}")
endif()
run(0 --main main.dic --user user.dic add 대한 大韓)
run(0 --main main.dic --user user.dic lookup 大韓)
run(0 check user.dic)
run(0 check main.dic)
run(2 check missing.dic)
