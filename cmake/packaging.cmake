# Installing and packaging the Linux programs: skimdex (the desktop app) and
# skimdex-cli, with the desktop entry, icon and AppStream metadata that put the
# app in menus and software centres, and a .deb built by CPack.
#
# The Windows program is one static exe carrying only its manifest, so none of
# this applies there.
if(WIN32)
  return()
endif()

include(GNUInstallDirs)

# The application id names the desktop entry, the icon and the metadata; the
# entry's Icon= and the metadata's <id> and <launchable> repeat it, and the app
# announces it to the window system.
set(SKIMDEX_APP_ID io.github.skimdex.Skimdex)
set(SKIMDEX_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging/linux)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS skimdex-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(NOT SKIMDEX_QT)
  return()
endif()

target_compile_definitions(skimdex PRIVATE SKIMDEX_APP_ID="${SKIMDEX_APP_ID}")
install(TARGETS skimdex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${SKIMDEX_PACKAGING_DIR}/${SKIMDEX_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${SKIMDEX_PACKAGING_DIR}/${SKIMDEX_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${SKIMDEX_PACKAGING_DIR}/${SKIMDEX_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The .deb (cmake --workflow --preset package). Its library dependencies come
# from dpkg-shlibdeps; what the app loads at run time without linking it is
# listed by hand: Qt's platform plugins (xcb, which Wayland sessions reach
# through XWayland), a CJK font for the Chinese interface, and xdg-open, which
# opens a result.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME skimdex)
set(CPACK_PACKAGE_VENDOR "The Skimdex developers")
set(CPACK_PACKAGE_CONTACT "The Skimdex developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find files and folders by name as you type")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, xdg-utils, fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The extended description; CPack puts the summary in front of it and indents
# it the way the control file wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Skimdex (觅帆) keeps an index of the folders you choose (names, folders,
sizes and modification times) in memory and shows the best 300 matching
files and folders while you type. Each keyword matches as an unbroken run
of characters or with gaps between them.

The package holds the desktop app (Qt 6, Chinese interface) and the
command-line tool skimdex-cli, which scans, searches and exports the same
index.")
include(CPack)
