# What `cmake --install` and the Debian package carry: the program, its manual
# page, its README, copyright, changelog and an example registry file, nothing
# of the test bench (the stand-in driver, test programs and fixtures have no
# install rules). The package adds /etc/corvane-tessaly/, empty and for root
# alone. scripts/package builds the package.
set(QUILLET_PACKAGE_MAINTAINER "Corvane Tessaly packaging <packaging@corvane-tessaly.example>"
    CACHE STRING "The Debian package's Maintainer: a role address of the team that ships it")

set(packaging ${CMAKE_SOURCE_DIR}/packaging)
set(packaging_out ${CMAKE_BINARY_DIR}/packaging)
configure_file(${packaging}/debian/changelog.in ${packaging_out}/changelog @ONLY)
# Compressed as Debian wants them: the most compression and no name or time
# stamp in the header, so that the same sources give the same bytes.
add_custom_command(OUTPUT ${packaging_out}/changelog.gz ${packaging_out}/quillet.1.gz
                   COMMAND gzip -9nc ${packaging_out}/changelog > ${packaging_out}/changelog.gz
                   COMMAND gzip -9nc ${packaging}/quillet.1 > ${packaging_out}/quillet.1.gz
                   DEPENDS ${packaging_out}/changelog ${packaging}/quillet.1 VERBATIM)
add_custom_target(quillet_packaging_files ALL DEPENDS ${packaging_out}/changelog.gz ${packaging_out}/quillet.1.gz)

install(FILES ${CMAKE_SOURCE_DIR}/README.md ${packaging}/debian/copyright ${packaging_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${packaging}/registry.reg.example DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${packaging_out}/quillet.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${packaging}/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME quillet)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Corvane Tessaly")
set(CPACK_PACKAGE_CONTACT "${QUILLET_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILLET_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# One string: CPack would join the items of a list with ';'.
set(CPACK_PACKAGE_DESCRIPTION
    "Brings the Corvane Tessaly database on SQL Server up to release 6.5.0.1 over
ODBC, and runs its maintenance modes: schema export, full-text set-up,
new-install defaults, UTF-8 re-encoding and the restore of archived tickets.")
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}_${PROJECT_VERSION}_amd64")
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_STRIP_FILES ON)
# The libraries the program links (unixODBC's driver manager, zlib, the C++
# runtime) come from dpkg-shlibdeps; the SQL Server driver is loaded by the
# driver manager at run time, so it is only recommended.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "tdsodbc")
# The folder of the registry file and the protection key, made in the staging
# tree rather than by an install rule, so that `cmake --install` into a prefix
# never touches the system's /etc.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/PackageEtc.cmake)
include(CPack)
