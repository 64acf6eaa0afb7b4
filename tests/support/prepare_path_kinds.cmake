# For the Windows build's tests under Wine: makes, on the host, the things that a Windows
# program cannot make itself at a name where a regular file is expected (FIFOs, a device, links,
# another user's file; see support/path_kinds.h), and tells what a folder holds, so that a driver
# can check that nothing in it changed.

# Makes the kinds in folder (emptied first), each under its path_kinds.h name, and writes their
# names into folder/prepared.txt. A device and another user's file only where permitted (root).
function(prepare_path_kinds folder)
  file(REMOVE_RECURSE ${folder})
  file(MAKE_DIRECTORY ${folder})
  set(made "")
  file(WRITE ${folder}/link-to-other-file.other "another file's text\n")
  file(CREATE_LINK link-to-other-file.other ${folder}/link-to-other-file SYMBOLIC)
  file(WRITE ${folder}/link-to-empty-file.other "")
  file(CREATE_LINK link-to-empty-file.other ${folder}/link-to-empty-file SYMBOLIC)
  file(WRITE ${folder}/hard-link-to-empty-file.other "")
  file(CREATE_LINK ${folder}/hard-link-to-empty-file.other ${folder}/hard-link-to-empty-file)
  list(APPEND made link-to-other-file link-to-empty-file hard-link-to-empty-file)
  execute_process(COMMAND mkfifo ${folder}/fifo ${folder}/link-to-fifo.other
                  RESULT_VARIABLE status)
  if(status EQUAL 0)
    file(CREATE_LINK link-to-fifo.other ${folder}/link-to-fifo SYMBOLIC)
    list(APPEND made fifo link-to-fifo)
  endif()
  execute_process(COMMAND mknod ${folder}/char-device c 1 3 RESULT_VARIABLE status
                  ERROR_QUIET)
  if(status EQUAL 0)
    list(APPEND made char-device)
  endif()
  list(JOIN made "\n" names)
  file(WRITE ${folder}/prepared.txt "${names}\n")
endfunction()

# Sets var to a description of everything in folder: names, types, owners, modes, sizes, link
# targets, device numbers and the regular files' hashes (nothing is opened but regular files).
function(path_kinds_state folder var)
  execute_process(
    COMMAND sh -c "cd \"$0\" && stat -c '%n|%F|%u|%a|%s|%t:%T|%N' * | sort && find . -type f -exec sha256sum {} + | sort"
            ${folder}
    OUTPUT_VARIABLE state RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot tell what ${folder} holds")
  endif()
  set(${var} "${state}" PARENT_SCOPE)
endfunction()

# The Windows form of a host path under Wine (drive Z: is the host's root).
function(wine_path path var)
  string(REPLACE "/" "\\" windows "Z:${path}")
  set(${var} "${windows}" PARENT_SCOPE)
endfunction()
