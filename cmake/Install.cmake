# The installed layout and the Debian package.
#
# `cmake --install <build> --prefix PREFIX` keeps the program folder whole, as the program expects
# it, under PREFIX/lib/zeva-molt/ (as browsers keep theirs under /usr/lib); PREFIX/bin/zeva-molt and
# PREFIX/bin/zeva-trust-cert are links into it (the program finds its folder through /proc/self/exe,
# and the trust command needs none, so the links' own place does not matter). The menu entry and the icons go where desktops look for them. Each user's writable
# state is made by the program's first start (shell/FirstStart.h), never by the installation.
#
# The demo's and tests' parts (software tokens, zeva-token, the local platform server, the
# recording stand-ins) are the component "demo", left out of a full install and of the package:
# `cmake --install <build> --prefix PREFIX --component demo` adds them.

set(ZEVA_INSTALL_DIR lib/zeva-molt)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The program and the tools it starts or offers the user.
install(TARGETS zeva-molt zeva-reg RUNTIME DESTINATION ${ZEVA_INSTALL_DIR} COMPONENT program)
# The page view, loaded by the program when its window is first shown (not under the sanitizers).
if(TARGET zeva_webview)
  install(TARGETS zeva_webview LIBRARY DESTINATION ${ZEVA_INSTALL_DIR} COMPONENT program)
endif()
install(PROGRAMS ${ZEVA_BIN_DIR}/zeva-trust-cert DESTINATION ${ZEVA_INSTALL_DIR} COMPONENT program)
install(DIRECTORY ${ZEVA_BIN_DIR}/config/ DESTINATION ${ZEVA_INSTALL_DIR}/config COMPONENT program)
# The service icons are what the demo's platform server sends, not pictures of the program.
install(DIRECTORY ${ZEVA_BIN_DIR}/skin/default/ DESTINATION ${ZEVA_INSTALL_DIR}/skin/default
        COMPONENT program PATTERN "service-*" EXCLUDE)
install(DIRECTORY ${ZEVA_BIN_DIR}/ZEVA/ DESTINATION ${ZEVA_INSTALL_DIR}/ZEVA COMPONENT program)
install(CODE [[
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")
  foreach(command zeva-molt zeva-trust-cert)
    set(link "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/${command}")
    file(REMOVE "${link}")
    file(CREATE_LINK ../lib/zeva-molt/${command} "${link}" SYMBOLIC)
    message(STATUS "Installing: ${link}")
  endforeach()
]] COMPONENT program)

# The menu entry and the program's mark at every size the skin generator draws it.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/zeva-molt.desktop DESTINATION share/applications COMPONENT program)
foreach(size 16 22 24 32 48 64 128)
  set(picture ${ZEVA_BIN_DIR}/skin/default/logo-${size}.png)
  if(size EQUAL 32)
    set(picture ${ZEVA_BIN_DIR}/skin/default/logo.png)
  endif()
  install(FILES ${picture} DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME zeva-molt.png
          COMPONENT program)
endforeach()

# What a Debian package carries in its documentation folder.
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
  COMMENT "Compressing the package's changelog")
add_custom_target(zeva_package_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION share/doc/zeva-molt COMPONENT program)

# The demo's and tests' parts.
set(zeva_demo_programs zeva-token zeva-platform-server zeva-certstore zeva-regsvr32 hhukcert14 zeva-molt-renewal)
set(zeva_demo_libraries zeva_softtoken_skf zeva_softtoken_csp zeva_softtoken_hnxa)
foreach(t ${zeva_demo_programs} ${zeva_demo_libraries})
  if(TARGET ${t})
    install(TARGETS ${t}
            RUNTIME DESTINATION ${ZEVA_INSTALL_DIR} COMPONENT demo EXCLUDE_FROM_ALL
            LIBRARY DESTINATION ${ZEVA_INSTALL_DIR} COMPONENT demo EXCLUDE_FROM_ALL)
  endif()
endforeach()
install(DIRECTORY ${ZEVA_BIN_DIR}/skin/default/ DESTINATION ${ZEVA_INSTALL_DIR}/skin/default
        COMPONENT demo EXCLUDE_FROM_ALL FILES_MATCHING PATTERN "service-*")

# cpack -G DEB: zeva-molt_<version>_<arch>.deb of the full install (the demo left out).
set(CPACK_PACKAGE_NAME zeva-molt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ZEVA-MOLT developers")
set(CPACK_PACKAGE_CONTACT "ZEVA-MOLT developers <zeva-molt@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop companion of a certificate authority")
# The package's long description (the summary above is its first line).
set(CPACK_PACKAGE_DESCRIPTION
    "Watches USB security tokens, reads and registers their certificates, lets the
user view and export certificates and change the PIN, serves web pages on the
same computer through a local HTTP and HTTPS JSON service, keeps a connection
with the authority's platform server and runs a diagnosis of the workstation.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the program needs at run time without linking it: the Chinese font of its windows, Qt's
# translations, xdg-open for web addresses, and the commands zeva-trust-cert runs (certutil for
# the browsers' databases, openssl to check the certificate is a server leaf).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei, qt6-translations-l10n, xdg-utils, libnss3-tools, openssl")
set(CPACK_COMPONENTS_ALL program)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
include(CPack)
