# What `cmake --install` puts where, in five components, each one Debian
# package (debian/rules installs each into its own):
#   runtime  boxfill and boxrm, with their man pages: what a device image
#            that has its own card-box library needs (package boxfill);
#   check    boxcheck and its man page, which checks an import before it
#            runs; libxml2 comes with it (package boxcheck; only in a build
#            with the stand-in, whose box code it holds);
#   library  the project's libzdtm.so.1, for machines without a card-box
#            library (package libzdtm1);
#   standin  boxdump and its man page, which show a stand-in box (package
#            boxfill-standin);
#   dev      zdtm.h and zdtm_reader.h, the libzdtm.so link, zdtm.pc for
#            pkg-config and the CMake package zdtm (find_package(zdtm),
#            target zdtm::zdtm) (package libzdtm-dev).
# Without --component, everything the build has.  The library and its
# development files go to the multiarch directory (Platform.cmake), so that
# several architectures' copies lie side by side.

include(CMakePackageConfigHelpers)

# Man pages go in gzip'd, as Debian wants them.  The sources are the pages
# themselves, readable with man -l, their footers naming the project's
# version: a page whose .TH line names another version stops the
# configuration, so that a new version cannot leave a page behind.
set(boxfill_man_pages "")
function(boxfill_install_man_page page component)
  set(source ${PROJECT_SOURCE_DIR}/man/${page})
  if(NOT EXISTS ${source})
    return()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(STRINGS ${source} title LIMIT_COUNT 1)
  string(REPLACE "." "\\." version ${PROJECT_VERSION})
  if(NOT title MATCHES "^\\.TH .* \"boxfill ${version}\" ")
    message(FATAL_ERROR "man/${page}: its .TH line must name \"boxfill ${PROJECT_VERSION}\", "
                        "the version of project(): ${title}")
  endif()
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
  set(compressed ${PROJECT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND gzip -9 -n -c ${source} > ${compressed}
    DEPENDS ${source})
  set(boxfill_man_pages ${boxfill_man_pages} ${compressed} PARENT_SCOPE)
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT ${component})
endfunction()

# runtime
install(TARGETS boxfill RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT runtime)
install(TARGETS boxrm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT runtime)
boxfill_install_man_page(boxfill.1 runtime)
boxfill_install_man_page(boxrm.1 runtime)

if(BOXFILL_CARD_LIBRARY STREQUAL "stand-in")
  # check: boxcheck's checks of the data hold wherever boxfill runs, but
  # its second reading of the XML brings libxml2, which boxfill does not
  # need.
  install(TARGETS boxcheck RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT check)
  boxfill_install_man_page(boxcheck.1 check)

  # library
  install(TARGETS zdtm EXPORT zdtm
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
                  COMPONENT library NAMELINK_COMPONENT dev)

  # standin
  install(TARGETS boxdump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT standin)
  boxfill_install_man_page(boxdump.1 standin)

  # dev: the header, the CMake package (relocatable) ...
  install(FILES ${PROJECT_SOURCE_DIR}/zdtm/include/zdtm.h
                ${PROJECT_SOURCE_DIR}/zdtm/include/zdtm_reader.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
  set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zdtm)
  install(EXPORT zdtm NAMESPACE zdtm:: FILE zdtmTargets.cmake
          DESTINATION ${cmake_dir} COMPONENT dev)
  configure_package_config_file(cmake/zdtmConfig.cmake.in
    ${PROJECT_BINARY_DIR}/zdtmConfig.cmake INSTALL_DESTINATION ${cmake_dir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/zdtmConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/zdtmConfig.cmake
                ${PROJECT_BINARY_DIR}/zdtmConfigVersion.cmake
          DESTINATION ${cmake_dir} COMPONENT dev)
  # ... and zdtm.pc, written at install time for the prefix installed to
  # (pkg-config's own ${pcfiledir} would give -I paths that are not the
  # system's, and an -I/usr/include breaks C++'s <cstdlib>).  Each prefix
  # and DESTDIR gets its own copy in the build tree, so that installs run
  # side by side do not overwrite each other's.
  install(CODE "
    set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
    set(includedir \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(libdir \"${CMAKE_INSTALL_LIBDIR}\")
    set(version \"${PROJECT_VERSION}\")
    string(MD5 key \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(pc \"${PROJECT_BINARY_DIR}/pkgconfig/\${key}/zdtm.pc\")
    configure_file(\"${PROJECT_SOURCE_DIR}/cmake/zdtm.pc.in\" \"\${pc}\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\"
         TYPE FILE FILES \"\${pc}\")"
    COMPONENT dev)
endif()

add_custom_target(man_pages ALL DEPENDS ${boxfill_man_pages})
