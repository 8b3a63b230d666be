# Install rules and the Debian package (included by the top CMakeLists.txt).
#
#   cmake --install build --prefix /usr/local        (or: make install PREFIX=/usr/local)
#   cpack --config build/CPackConfig.cmake -G DEB    (or: make deb)
#
# Installs the six programs into bin/, the service unit into lib/systemd/system/ (its
# ExecStart names the bin/ of the prefix installed to, written at install time), the service
# user into lib/sysusers.d/, the example .env into share/velmora/, the shipped market the local
# exchange serves by default into share/velmora/data/ and the README into share/doc/velmora/.
include(GNUInstallDirs)

install(TARGETS velmora populator local-exchange velmora-record velmora-replay velmora-report
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/velmora.env.example DESTINATION ${CMAKE_INSTALL_DATADIR}/velmora)
install(FILES ${CMAKE_SOURCE_DIR}/data/exchangeinfo.json ${CMAKE_SOURCE_DIR}/data/bookticker.json
              ${CMAKE_SOURCE_DIR}/data/PROVENANCE.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/velmora/data)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/velmora.sysusers.conf
        DESTINATION lib/sysusers.d RENAME velmora.conf)

# The unit names the programs where they land: the prefix is known only when installing
# (--prefix, or CPack's /usr), so the unit is written then, beside the build, once per prefix.
install(CODE "
  set(VELMORA_BINARY \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/velmora\")
  set(VELMORA_DOCDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\")
  string(MD5 velmora_prefix_id \"\${CMAKE_INSTALL_PREFIX}\")
  set(velmora_unit \"${CMAKE_BINARY_DIR}/packaging/\${velmora_prefix_id}/velmora.service\")
  configure_file(\"${CMAKE_SOURCE_DIR}/packaging/velmora.service.in\" \"\${velmora_unit}\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE FILES \"\${velmora_unit}\")
")

set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Velmora")
set(CPACK_PACKAGE_CONTACT "Velmora developers <dev@velmora.local>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Spot-trading bot for the Binance exchange (triangle, grid and normal modes)")
set(CPACK_PACKAGE_DESCRIPTION
    "Velmora trades coins against USDC on the Binance spot market, in simulation or live: triangular\n"
    "arbitrage, a grid strategy or a momentum strategy. The package holds the bot, its populator, the\n"
    "recorder, replay and report tools, the local exchange for trying it out, and a systemd service\n"
    "that runs it as its own user in /var/lib/velmora (not enabled: write .env first).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The shared libraries the programs link (libssl3, libstdc++6, ...) found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/deb/postinst ${CMAKE_SOURCE_DIR}/packaging/deb/prerm
    ${CMAKE_SOURCE_DIR}/packaging/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_GENERATOR DEB)
include(CPack)
