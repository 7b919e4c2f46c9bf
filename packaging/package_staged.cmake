# Run by cpack on the staged files, before the package is made: what Debian
# asks of a package beyond what `cmake --install` puts there.
set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")

# The changelog every package carries: one entry, for the version packaged.
# The date honours SOURCE_DATE_EPOCH, as the man pages' does.
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(changelog "${staged}/${CPACK_UNCHAINED_DOCDIR}/changelog")
file(WRITE "${changelog}"
     "unchained (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
     "  * Built from the project's sources; its changes are in their git history.\n\n"
     " -- ${CPACK_PACKAGE_CONTACT}  ${date}\n")
execute_process(COMMAND gzip -9nf "${changelog}" COMMAND_ERROR_IS_FATAL ANY)

# Stripped as dh_strip leaves a binary: without the compiler's notes.
foreach(program unchained unchained-3ds)
  execute_process(COMMAND objcopy --remove-section=.comment --remove-section=.note "${staged}/bin/${program}"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# What lintian is told about the page, when the package has it
# (lintian-overrides says why).
if(EXISTS "${staged}/share/unchained/web/index.html")
  file(MAKE_DIRECTORY "${staged}/share/lintian/overrides")
  file(COPY_FILE "${CPACK_UNCHAINED_PACKAGING_DIR}/lintian-overrides" "${staged}/share/lintian/overrides/unchained")
endif()
