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

# The man pages come from the programs' --help by help2man and the shell
# completions from skimdex-cli's command table (cmake/docs.cmake), so
# neither can fall behind the programs; the Debian copyright file and
# changelog go with them into the package's documentation.
find_program(SKIMDEX_HELP2MAN help2man)
find_program(SKIMDEX_GZIP gzip)
if(NOT SKIMDEX_HELP2MAN OR NOT SKIMDEX_GZIP)
  message(FATAL_ERROR "the man pages need help2man and gzip (tools/deps.sh build installs them)")
endif()
set(SKIMDEX_DEBIAN_DIR ${SKIMDEX_PACKAGING_DIR}/debian)
file(STRINGS ${SKIMDEX_DEBIAN_DIR}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^skimdex \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/linux/debian/changelog has no entry for ${PROJECT_VERSION} at its top")
endif()
set(docs_dir ${PROJECT_BINARY_DIR}/docs)
set(docs_script ${PROJECT_SOURCE_DIR}/cmake/docs.cmake)
file(MAKE_DIRECTORY ${docs_dir})

function(skimdex_man_page target what see)
  set(page ${docs_dir}/${target}.1.gz)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DMODE=man -DPROGRAM=$<TARGET_FILE:${target}> -DHELP2MAN=${SKIMDEX_HELP2MAN}
            -DGZIP=${SKIMDEX_GZIP} "-DWHAT=${what}" -DSEE=${see} -DOUT=${page} -P ${docs_script}
    DEPENDS ${target} ${docs_script} VERBATIM)
  add_custom_target(${target}_man ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

skimdex_man_page(skimdex-cli "find files and folders by name over an index" skimdex)

set(completions)
foreach(shell_and_path IN ITEMS
        "bash|${CMAKE_INSTALL_DATADIR}/bash-completion/completions|skimdex-cli"
        "zsh|${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions|_skimdex-cli"
        "fish|${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d|skimdex-cli.fish")
  string(REPLACE "|" ";" parts "${shell_and_path}")
  list(GET parts 0 shell)
  list(GET parts 1 dir)
  list(GET parts 2 name)
  set(script ${docs_dir}/${shell}/${name})
  add_custom_command(OUTPUT ${script}
    COMMAND ${CMAKE_COMMAND} -DMODE=completion -DPROGRAM=$<TARGET_FILE:skimdex-cli> -DSHELL_NAME=${shell}
            -DOUT=${script} -P ${docs_script}
    DEPENDS skimdex-cli ${docs_script} VERBATIM)
  list(APPEND completions ${script})
  install(FILES ${script} DESTINATION ${dir})
endforeach()

add_custom_command(OUTPUT ${docs_dir}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DMODE=gzip -DGZIP=${SKIMDEX_GZIP} -DIN=${SKIMDEX_DEBIAN_DIR}/changelog
          -DOUT=${docs_dir}/changelog.gz -P ${docs_script}
  DEPENDS ${SKIMDEX_DEBIAN_DIR}/changelog ${docs_script} VERBATIM)
add_custom_target(skimdex_docs ALL DEPENDS ${completions} ${docs_dir}/changelog.gz)
install(FILES ${docs_dir}/changelog.gz ${SKIMDEX_DEBIAN_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Tags lintian gets wrong for this package, each with its reason.
install(FILES ${SKIMDEX_DEBIAN_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME skimdex)

if(NOT SKIMDEX_QT)
  return()
endif()

skimdex_man_page(skimdex "find files and folders by name as you type" skimdex-cli)

target_compile_definitions(skimdex PRIVATE SKIMDEX_APP_ID="${SKIMDEX_APP_ID}")
# The window asks the icon theme for the installed icon by this name.
target_compile_definitions(skimdex_qt PRIVATE SKIMDEX_APP_ID="${SKIMDEX_APP_ID}")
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
# through XWayland), a CJK font for the Chinese interface, xdg-open, which
# opens a result, Qt's Chinese texts for its own dialogs and its SVG plugin,
# which draws the window's icon.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME skimdex)
set(CPACK_PACKAGE_VENDOR "The Skimdex developers")
set(CPACK_PACKAGE_CONTACT "Skimdex developers <skimdex@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find files and folders by name as you type")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, xdg-utils, fonts-wqy-microhei | fonts-noto-cjk, qt6-translations-l10n, libqt6svg6")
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
