# Run by CPack after it has installed the package's files into its staging
# directory: adds the marker that tells the client that the package manager
# updates it (CPACK_VELTRA_PACKAGE_MARKER, relative to the install prefix).
file(WRITE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_VELTRA_PACKAGE_MARKER}" "apt\n")
