# The Debian package, unchained_<version>_<arch>.deb: `cpack` in a build of
# the package preset (scripts/package builds it and the page first). Its
# dependencies are what dpkg-shlibdeps finds the programs linked against.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME unchained)
set(CPACK_PACKAGE_VENDOR "the Unchained authors")
set(CPACK_PACKAGE_CONTACT "${UNCHAINED_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "3D demo from the DOS days on its own small emulated PC")
set(CPACK_PACKAGE_DESCRIPTION
    "Unchained re-creates a real-time 3D program written for a DOS PC with a VGA.
It spins one mesh in the unchained 320x200 256-colour VGA mode with three
video pages, paced by a timer interrupt locked to the vertical retrace, on a
small emulated PC of its own, and shows it in a window, in a terminal, or as
a recording (an animated GIF or PNG pictures). unchained-3ds tells what the
demo's loader reads from any 3DS file.")
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

# The version is known only once the build has asked git (cmake/version.cmake):
# it is read when the package is made, as --version prints it.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_UNCHAINED_VERSION_FILE ${CMAKE_BINARY_DIR}/version/version.txt)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package_version.cmake)
# Debian's changelog, which only the package has, and the binaries stripped
# of the compiler's notes.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_staged.cmake)
set(CPACK_UNCHAINED_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_UNCHAINED_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

# The page, from a build of the web preset, when one is named.
set(UNCHAINED_PAGE_BUILD "" CACHE PATH "A build of the web preset whose page the package carries")
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};Unchained;ALL;/")
if(UNCHAINED_PAGE_BUILD)
  if(NOT EXISTS ${UNCHAINED_PAGE_BUILD}/cmake_install.cmake)
    message(FATAL_ERROR "UNCHAINED_PAGE_BUILD: ${UNCHAINED_PAGE_BUILD} is no configured build of the web preset")
  endif()
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${UNCHAINED_PAGE_BUILD};Unchained;ALL;/")
endif()

include(CPack)
