# Where an installation puts things, laid out as the program's start-up expects: the version
# file beside the executable, and the companion programs in folders beside it
# (<folder>/VovizodiZede/VovizodiZede, DozidozAzad/DozidozAzad, Zozadiviv/Zozadiviv). The posting
# assistant is installed as the two marketplace companions; a companion's own installer may put
# the real one in its place.
include(GNUInstallDirs)

if(WIN32)
    set(QUANDLE_INSTALL_DIR ".")
else()
    # A folder of its own (a program's private files, not a library: no multiarch part): the
    # version file and the companions' folders have no place in bin/.
    set(QUANDLE_INSTALL_DIR "lib/quandle")
endif()

install(TARGETS Quandle RUNTIME DESTINATION ${QUANDLE_INSTALL_DIR} BUNDLE DESTINATION .)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/Current_Version.txt DESTINATION ${QUANDLE_INSTALL_DIR})
if(TARGET quandle-post-assistant)
    foreach(companion VovizodiZede DozidozAzad)
        install(PROGRAMS $<TARGET_FILE:quandle-post-assistant>
                DESTINATION ${QUANDLE_INSTALL_DIR}/${companion}
                RENAME ${companion}${CMAKE_EXECUTABLE_SUFFIX})
    endforeach()
endif()
if(TARGET quandle-estimate-server)
    install(TARGETS quandle-estimate-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(WIN32)
    # Qt's libraries and plugins beside the executable (windeployqt), and the OpenSSL the
    # program pins its TLS to.
    qt_generate_deploy_app_script(TARGET Quandle OUTPUT_SCRIPT QUANDLE_DEPLOY_SCRIPT
                                  NO_UNSUPPORTED_PLATFORM_ERROR)
    install(SCRIPT ${QUANDLE_DEPLOY_SCRIPT})
    # A program finds its libraries in its own folder: each companion folder gets Qt's, and a
    # qt.conf that points it at the plugins one folder up.
    install(CODE "
        set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QUANDLE_INSTALL_DIR}\")
        file(GLOB libraries \"\${root}/*.dll\")
        foreach(companion VovizodiZede DozidozAzad)
            file(COPY \${libraries} DESTINATION \"\${root}/\${companion}\")
            file(WRITE \"\${root}/\${companion}/qt.conf\" \"[Paths]\\nPlugins = ..\\n\")
        endforeach()")
elseif(UNIX AND NOT APPLE)
    # On the search path, and in the desktop's menu.
    install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
        execute_process(COMMAND ${CMAKE_COMMAND} -E create_symlink
            ../lib/quandle/Quandle
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quandle\")")
    install(FILES packaging/quandle.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES packaging/quandle.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

set(CPACK_PACKAGE_NAME "quandle")
set(CPACK_PACKAGE_VENDOR "Quandle")
set(CPACK_PACKAGE_CONTACT "Quandle developers <quandle@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Draft ads for second-hand goods from photos and post them to online marketplaces")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Quandle")
set(CPACK_PACKAGE_EXECUTABLES "Quandle" "Quandle")
if(WIN32)
    set(CPACK_GENERATOR "WIX")
    # Fixed for the product's life: a new version upgrades the installed one.
    set(CPACK_WIX_UPGRADE_GUID "6F6F1B0E-3C1B-4C43-9B7E-2E1B7D0C5A11")
    set(CPACK_WIX_PROGRAM_MENU_FOLDER "Quandle")
else()
    set(CPACK_GENERATOR "DEB")
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # Qt's window-system plugins are a package of their own: without them no window opens.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
    # The picture formats the photo dialog offers beyond Qt's own.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-image-formats-plugins")
endif()
include(CPack)
