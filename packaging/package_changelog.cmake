# Run by cpack on the staged files: the changelog Debian asks of every
# package, one entry for the version packaged.
message(STATUS "staging: ${CPACK_TEMPORARY_INSTALL_DIRECTORY} / ${CPACK_TEMPORARY_DIRECTORY}")
