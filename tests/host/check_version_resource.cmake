# cmake -DFILE=<binary> -DNAME=<file name> -P check_version_resource.cmake
# The binary carries the version resource: its strings, in UTF-16LE, are in the file.

file(READ "${FILE}" _hex HEX)
function(_utf16_hex text out)
  string(HEX "${text}" _ascii)
  string(REGEX REPLACE "(..)" "\\100" _wide "${_ascii}")
  set(${out} "${_wide}" PARENT_SCOPE)
endfunction()
foreach(_text "FileVersion" "7.0.1.141" "ProductVersion" "LegalCopyright" "OriginalFilename" "${NAME}")
  _utf16_hex("${_text}" _units)
  string(FIND "${_hex}" "${_units}" _at)
  if(_at LESS 0)
    message(FATAL_ERROR "${FILE}: no version string \"${_text}\"")
  endif()
endforeach()
message(STATUS "${NAME}: version resource present")
