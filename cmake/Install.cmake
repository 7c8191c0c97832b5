# What `cmake --install` puts where, in four components:
#   runtime  boxfill, boxrm and boxcheck, with their man pages: what a
#            device image that has its own card-box library needs
#            (boxcheck only in a build with the stand-in, whose box code
#            it holds);
#   library  the project's libzdtm.so.1, for machines without a card-box
#            library;
#   standin  boxdump and its man page, which show a stand-in box;
#   dev      zdtm.h and zdtm_reader.h, the libzdtm.so link, zdtm.pc for pkg-config and the
#            CMake package zdtm (find_package(zdtm), target zdtm::zdtm).
# Without --component, everything the build has.  Each component also
# installs its package's doc directory (copyright and changelog).  The
# library and its development files go to the multiarch directory
# (Platform.cmake), so that several architectures' copies lie side by side.

include(CMakePackageConfigHelpers)

# The Debian package of each component; also the name of its doc directory.
set(BOXFILL_PACKAGE_runtime boxfill)
set(BOXFILL_PACKAGE_library libzdtm1)
set(BOXFILL_PACKAGE_standin boxfill-standin)
set(BOXFILL_PACKAGE_dev libzdtm-dev)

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

# Each package's doc directory: the licence as its copyright file, and a
# changelog, which Debian wants in every package.  Its date is that of the
# last commit to the top CMakeLists.txt, which holds the version (or
# SOURCE_DATE_EPOCH's): builds of one version for several architectures
# make the same file, as packages installed side by side must, even from
# commits apart.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct -- CMakeLists.txt
                  OUTPUT_VARIABLE boxfill_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET)
  if(boxfill_epoch)
    set(ENV{SOURCE_DATE_EPOCH} ${boxfill_epoch})
  endif()
endif()
string(TIMESTAMP boxfill_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${PROJECT_BINARY_DIR}/debian/changelog
"boxfill (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- The boxfill developers <boxfill@example.org>  ${boxfill_date}
")
execute_process(COMMAND gzip -9 -n -f ${PROJECT_BINARY_DIR}/debian/changelog)
function(boxfill_install_doc component)
  set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${BOXFILL_PACKAGE_${component}})
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${doc_dir}
          RENAME copyright COMPONENT ${component})
  install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.gz DESTINATION ${doc_dir}
          COMPONENT ${component})
endfunction()

# runtime
install(TARGETS boxfill RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT runtime)
install(TARGETS boxrm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT runtime)
boxfill_install_man_page(boxfill.1 runtime)
boxfill_install_man_page(boxrm.1 runtime)
boxfill_install_doc(runtime)

if(BOXFILL_CARD_LIBRARY STREQUAL "stand-in")
  # boxcheck's checks of the data hold wherever boxfill runs.
  install(TARGETS boxcheck RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT runtime)
  boxfill_install_man_page(boxcheck.1 runtime)

  # library
  install(TARGETS zdtm EXPORT zdtm
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
                  COMPONENT library NAMELINK_COMPONENT dev)
  boxfill_install_doc(library)

  # standin
  install(TARGETS boxdump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT standin)
  boxfill_install_man_page(boxdump.1 standin)
  boxfill_install_doc(standin)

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
  boxfill_install_doc(dev)
endif()

add_custom_target(man_pages ALL DEPENDS ${boxfill_man_pages})
