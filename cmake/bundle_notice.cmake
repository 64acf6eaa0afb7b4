# Writes one licence notice of the Windows bundle: a title line, the Debian copyright file it
# comes from, and then in full every licence text of /usr/share/common-licenses that the file
# refers to (Windows has no such folder); the references point at those texts instead.
#   cmake -DSOURCE=<copyright file> -DOUT=<notice> "-DTITLE=<what it covers>" -P bundle_notice.cmake

cmake_minimum_required(VERSION 3.25)

set(_common /usr/share/common-licenses)
file(READ ${SOURCE} _text)
string(REGEX MATCHALL "${_common}/[A-Za-z0-9+-]+(\\.[0-9]+)?" _references "${_text}")
list(REMOVE_DUPLICATES _references)
list(SORT _references)
string(REGEX REPLACE "${_common}/([A-Za-z0-9+-]+(\\.[0-9]+)?)"
       "\\1 (its full text is at the end of this file)" _text "${_text}")

set(_appendix "")
foreach(_reference IN LISTS _references)
  if(NOT EXISTS ${_reference})
    message(FATAL_ERROR "${SOURCE} refers to ${_reference}, which does not exist")
  endif()
  get_filename_component(_name ${_reference} NAME)
  file(READ ${_reference} _licence)
  string(APPEND _appendix "\n\n==================== ${_name} ====================\n\n${_licence}")
endforeach()

file(WRITE ${OUT} "${TITLE}\n\n${_text}${_appendix}")
