# Install rules: the component and base libraries, the public header, the hanjadb tool, the
# default main dictionary (when the build made one), docs and licence notices; a CMake package
# (find_package(HanjaDB)) and a pkg-config file.

include_guard(GLOBAL)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(HANJADB_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/HanjaDB)
set(HANJADB_INSTALL_DICTIONARY ${CMAKE_INSTALL_DATADIR}/hanjadb/main.dic)

# Libraries find each other beside themselves; the tool finds them in ../lib. Installed into a
# folder the dynamic linker searches anyway (/usr/lib/<triplet>, a distribution package) they
# carry no search path.
set(_system_libdirs ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
list(FIND _system_libdirs "${CMAKE_INSTALL_FULL_LIBDIR}" _system_libdir)
if(NOT WIN32 AND _system_libdir EQUAL -1)
  set_target_properties(KvoBL70 KvoMavid PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

install(TARGETS KvoBL70 KvoMavid
  EXPORT HanjaDBTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/hanjadb
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

if(TARGET hanjadb)
  if(NOT WIN32 AND _system_libdir EQUAL -1)
    set_target_properties(hanjadb PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  endif()
  install(TARGETS hanjadb RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(HANJADB_DEFAULT_DICTIONARY_FILE)
  install(FILES ${HANJADB_DEFAULT_DICTIONARY_FILE}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/hanjadb RENAME main.dic OPTIONAL)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR})
set(_hanjadb_word_list_notice /usr/share/doc/libhangul-data/copyright)
if(EXISTS ${_hanjadb_word_list_notice})
  install(FILES ${_hanjadb_word_list_notice}
    DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME word-list-copyright.txt)
endif()

set(_hanjadb_unicode_notice /usr/share/doc/unicode-data/copyright)
if(EXISTS ${_hanjadb_unicode_notice})
  install(FILES ${_hanjadb_unicode_notice}
    DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME unicode-data-copyright.txt)
endif()

install(EXPORT HanjaDBTargets NAMESPACE HanjaDB:: DESTINATION ${HANJADB_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/HanjaDBConfig.cmake.in
  ${CMAKE_BINARY_DIR}/HanjaDBConfig.cmake
  INSTALL_DESTINATION ${HANJADB_INSTALL_CMAKEDIR}
  PATH_VARS HANJADB_INSTALL_DICTIONARY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/HanjaDBConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/HanjaDBConfig.cmake ${CMAKE_BINARY_DIR}/HanjaDBConfigVersion.cmake
  DESTINATION ${HANJADB_INSTALL_CMAKEDIR})
file(RELATIVE_PATH HANJADB_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/hanjadb.pc.in ${CMAKE_BINARY_DIR}/hanjadb.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/hanjadb.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
