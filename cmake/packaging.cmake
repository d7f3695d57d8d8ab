# Install rules and packaging: both commands and their man pages into the standard directories,
# and a Debian package. The TLS library is opened with dlopen at run time, so no linker or
# shlibdeps step can see it: the package names it as a dependency itself.
include(GNUInstallDirs)

install(TARGETS scrap_program scrap_extract RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/doc/scrap.1 ${PROJECT_SOURCE_DIR}/doc/scrap-extract.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME scrap)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "command-line web scraper with its own HTTP client and lenient HTML parser")
set(CPACK_PACKAGE_DESCRIPTION
    "scrap fetches one built-in listing page and prints the texts of its built-in record;\n\
scrap-extract applies the same engine to any page (address, file or standard input) with\n\
records given on the command line or in a JSON file.")
set(CPACK_PACKAGE_CONTACT "scrap maintainers <maintainers@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
# The C and C++ runtimes are found by shlibdeps; libssl3 (which brings libcrypto) is not. zlib
# is linked, so shlibdeps would find it too; it is named here as well so that the package says
# so whether or not shlibdeps runs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3, zlib1g")
include(CPack)
