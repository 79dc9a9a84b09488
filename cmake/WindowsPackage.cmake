# The Windows program as an administrator gets it: quillet.exe with its version
# resource and its manifest (asInvoker), and the zip
# quillet-<version>-windows-x64.zip holding the stripped program, a short
# Windows README, an example .reg file and README.md.
set(windows_packaging ${CMAKE_SOURCE_DIR}/packaging/windows)
set(windows_out ${CMAKE_BINARY_DIR}/windows-package)
set(QUILLET_MANIFEST ${windows_out}/quillet.manifest)
configure_file(${windows_packaging}/quillet.manifest ${QUILLET_MANIFEST} @ONLY)
configure_file(${windows_packaging}/quillet.rc.in ${windows_out}/quillet.rc @ONLY)
target_sources(quillet PRIVATE ${windows_out}/quillet.rc)
# The resource compiler does not report the manifest it reads as a dependency.
set_property(SOURCE ${windows_out}/quillet.rc TARGET_DIRECTORY quillet APPEND PROPERTY OBJECT_DEPENDS ${QUILLET_MANIFEST})

# Windows text files: CR LF line ends.
configure_file(${windows_packaging}/README.txt ${windows_out}/README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${CMAKE_SOURCE_DIR}/packaging/registry.reg.example ${windows_out}/registry.reg.example
               @ONLY NEWLINE_STYLE CRLF)

set(zip_name quillet-${PROJECT_VERSION}-windows-x64)
set(zip_stage ${CMAKE_BINARY_DIR}/zip/${zip_name})
set(QUILLET_WINDOWS_ZIP ${CMAKE_BINARY_DIR}/${zip_name}.zip)
add_custom_command(
  OUTPUT ${QUILLET_WINDOWS_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/zip ${QUILLET_WINDOWS_ZIP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${zip_stage}
  COMMAND ${CMAKE_STRIP} -o ${zip_stage}/quillet.exe $<TARGET_FILE:quillet>
  COMMAND ${CMAKE_COMMAND} -E copy ${windows_out}/README.txt ${windows_out}/registry.reg.example
          ${CMAKE_SOURCE_DIR}/README.md ${zip_stage}/
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/zip
          ${CMAKE_COMMAND} -E tar cf ${QUILLET_WINDOWS_ZIP} --format=zip ${zip_name}
  DEPENDS quillet ${windows_out}/README.txt ${windows_out}/registry.reg.example ${CMAKE_SOURCE_DIR}/README.md
  VERBATIM)
add_custom_target(quillet_zip ALL DEPENDS ${QUILLET_WINDOWS_ZIP})
