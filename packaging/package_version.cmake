# Read by cpack: the version the build wrote, the one --version prints.
file(STRINGS "${CPACK_UNCHAINED_VERSION_FILE}" unchained_version LIMIT_COUNT 1)
if(NOT unchained_version)
  message(FATAL_ERROR "${CPACK_UNCHAINED_VERSION_FILE} is missing: build before packaging")
endif()
set(CPACK_PACKAGE_VERSION "${unchained_version}")
set(CPACK_DEBIAN_PACKAGE_VERSION "${unchained_version}")
