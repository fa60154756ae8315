# The client library's three Debian packages, beside the others (included
# from CMakeLists.txt before CPack):
#   libvtclient1      component "libclient": the shared library
#   libvtclient-dev   component "libclientdev": headers, link, pkg-config and
#                     CMake files, the manual page
#   python3-vtclient  component "pyclient": the Python module over the library
if(NOT TARGET libvtclient)
  return()
endif()
set(vt_client_library_packages libclient:libvtclient1 libclientdev:libvtclient-dev
                               pyclient:python3-vtclient)
foreach(entry ${vt_client_library_packages})
  string(REPLACE ":" ";" parts ${entry})
  list(GET parts 0 component)
  list(GET parts 1 package)
  install(FILES copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  list(APPEND CPACK_COMPONENTS_ALL ${component})
endforeach()

set(vt_client_library_version "${PROJECT_VERSION}-1")
# The library package's shlibs (for dpkg-shlibdeps of programs built on it)
# and the ldconfig trigger, as Debian's helpers write them (CPack's own
# shlibs come with ldconfig called from maintainer scripts instead).
get_target_property(vt_client_library_soversion libvtclient SOVERSION)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/libclient/shlibs
     "libvtclient ${vt_client_library_soversion} libvtclient${vt_client_library_soversion} (>= ${PROJECT_VERSION})\n")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/libclient/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBCLIENT_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/libclient/shlibs
                                                 ${CMAKE_CURRENT_BINARY_DIR}/libclient/triggers)
# CPack writes ldconfig calls into scripts of its own unless the package
# brings a postinst and a postrm; names of files that do not exist are
# enough to stop it (and none is copied): the trigger does that work.
list(APPEND CPACK_DEBIAN_LIBCLIENT_PACKAGE_CONTROL_EXTRA
     ${CMAKE_CURRENT_BINARY_DIR}/libclient/none/postinst
     ${CMAKE_CURRENT_BINARY_DIR}/libclient/none/postrm)

# vtclient links the library: dpkg-shlibdeps finds it in the library
# package's staging folder, and the dependency is written out, as that
# folder holds no shlibs file dpkg-shlibdeps would read.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/Linux/DEB/${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-Linux/libclient/usr/${CMAKE_INSTALL_LIBDIR}")
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "libvtclient1 (= ${vt_client_library_version})")

set(CPACK_DEBIAN_LIBCLIENT_PACKAGE_NAME libvtclient1)
set(CPACK_DEBIAN_LIBCLIENT_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBCLIENT_DESCRIPTION
    "client library of a server that shares a hardware key
libvtclient lets a program use the hardware key that a VTServer (vtserverd
or the desktop program) shares on the network: log in with the key's access
identifier and code, read and write the key's memory, fetch its serial
number, draw random data, transform a block, query the status. A session
takes several servers, tried in order, and connects again by itself, to the
same server or another, when its connection drops.")

set(CPACK_DEBIAN_LIBCLIENTDEV_PACKAGE_NAME libvtclient-dev)
set(CPACK_DEBIAN_LIBCLIENTDEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBCLIENTDEV_PACKAGE_DEPENDS "libvtclient1 (= ${vt_client_library_version})")
set(CPACK_DEBIAN_LIBCLIENTDEV_DESCRIPTION
    "client library of a server that shares a hardware key (development files)
libvtclient lets a program use the hardware key that a VTServer shares on
the network. This package holds what building such a program needs: the C
header and a C++ header over it, the link to the library, a pkg-config file
(vtclient), a CMake package (find_package(vtclient)) and the manual page.")

set(CPACK_DEBIAN_PYCLIENT_PACKAGE_NAME python3-vtclient)
set(CPACK_DEBIAN_PYCLIENT_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYCLIENT_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYCLIENT_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYCLIENT_PACKAGE_DEPENDS
    "python3:any, libvtclient1 (>= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PYCLIENT_DESCRIPTION
    "client library of a server that shares a hardware key (Python 3)
The module vtclient lets a Python program use the hardware key that a
VTServer shares on the network, through libvtclient: sessions over several
servers that connect again by themselves, every request of both command
families, failures as exceptions that name their cause.")
