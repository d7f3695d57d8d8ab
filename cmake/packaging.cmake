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
    "command-line web scraper: CSS selectors over HTML pages, its own HTTP client and parsers")
set(CPACK_PACKAGE_DESCRIPTION
    "scrap-extract prints the texts, HTML, attributes or JSON objects of the elements that CSS\n\
selectors match in any number of pages (addresses, files or standard input), parsed as the\n\
HTML standard says, on a pool of workers; with records it runs the engine of scrap, which\n\
fetches one built-in listing page and prints the texts of its built-in record.")
set(CPACK_PACKAGE_CONTACT "scrap maintainers <maintainers@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
# The C and C++ runtimes are found by shlibdeps; libssl3 (which brings libcrypto) is not, being
# opened at run time. zlib, RE2 and libpsl are linked, so shlibdeps would find them too; they
# are named here as well so that the package says so whether or not shlibdeps runs, with the
# Public Suffix List that libpsl reads.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3, zlib1g, libre2-9, libpsl5, publicsuffix")
include(CPack)
