# Run by cpack after it has made the Debian packages (CPACK_POST_BUILD_SCRIPTS):
# each package is unpacked, given what CPack cannot give it, and packed
# again:
#   - no maintainer scripts: CPack writes a postinst and a postrm calling
#     ldconfig for a package with a library in /usr/lib, where the
#     package's ldconfig trigger does the work (and a postinst fails when
#     dpkg installs into another root);
#   - "Multi-Arch: same" for the packages in CPACK_BOXFILL_MULTIARCH_SAME,
#     so that several architectures' copies install side by side.

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${deb} ${tree}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --raw-extract ${deb} failed")
  endif()
  file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
  file(READ ${tree}/DEBIAN/control control)
  string(REGEX MATCH "(^|\n)Package: ([^\n]*)" _ "${control}")
  if(CMAKE_MATCH_2 IN_LIST CPACK_BOXFILL_MULTIARCH_SAME)
    string(REGEX REPLACE "\n+$" "" control "${control}")
    string(REPLACE "\nDescription:" "\nMulti-Arch: same\nDescription:" control "${control}")
    file(WRITE ${tree}/DEBIAN/control "${control}\n")
  endif()
  execute_process(COMMAND dpkg-deb --root-owner-group --build ${tree} ${deb}
                  OUTPUT_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --build ${deb} failed")
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
