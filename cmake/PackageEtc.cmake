# Run by CPack before it packs the staged files: the settings folder
# /etc/corvane-tessaly/, empty (the administrator brings the key and the
# registry file) and open to root alone, since the key deciphers the product's
# stored passwords.
file(MAKE_DIRECTORY "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/etc/corvane-tessaly")
file(CHMOD "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/etc/corvane-tessaly" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
