# What `cmake --install` and the Debian package carry: the program and its README,
# nothing of the test bench (the stand-in driver, test programs and fixtures have
# no install rules). scripts/package builds the package.
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillet)
set(CPACK_PACKAGE_VENDOR "Corvane Tessaly")
set(CPACK_PACKAGE_CONTACT "Corvane Tessaly administrators <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "Brings the Corvane Tessaly database on SQL Server up to release 6.5.0.1 over\n"
    "ODBC, and runs its maintenance modes: schema export, full-text set-up,\n"
    "new-install defaults, UTF-8 re-encoding and the restore of archived tickets.")
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}_${PROJECT_VERSION}_amd64")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
# The libraries the program links (unixODBC's driver manager, zlib, the C++
# runtime) come from dpkg-shlibdeps; the SQL Server driver is loaded by the
# driver manager at run time, so it is only recommended.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "tdsodbc")
include(CPack)
