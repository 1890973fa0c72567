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
    # Beside the window, which starts it.
    install(TARGETS quandle-estimate-server RUNTIME DESTINATION ${QUANDLE_INSTALL_DIR})
endif()

if(WIN32)
    # Qt has no deploy tool for every Windows target (none for MinGW cross builds): what the
    # programs load is laid out here, the windeployqt way. Qt finds the plugins in folders beside
    # the executable.
    foreach(module Core Gui Widgets Network)
        install(FILES $<TARGET_FILE:Qt6::${module}> DESTINATION ${QUANDLE_INSTALL_DIR})
    endforeach()
    # QtKeychain, a DLL of the prefix beside Qt's.
    install(FILES $<TARGET_FILE:qt6keychain> DESTINATION ${QUANDLE_INSTALL_DIR})
    set(plugins
        platforms QWindowsIntegrationPlugin
        styles QWindowsVistaStylePlugin
        tls QTlsBackendOpenSSLPlugin
        tls QSchannelBackendPlugin
        imageformats QJpegPlugin
        imageformats QGifPlugin
        imageformats QICOPlugin)
    while(plugins)
        list(POP_FRONT plugins kind plugin)
        if(TARGET Qt6::${plugin})
            install(FILES $<TARGET_FILE:Qt6::${plugin}> DESTINATION ${QUANDLE_INSTALL_DIR}/${kind})
        elseif(NOT plugin STREQUAL "QSchannelBackendPlugin")
            message(FATAL_ERROR "Qt's ${plugin} is missing: the installed program needs it")
        endif()
    endwhile()
    # OpenSSL (Qt loads it at run time, and the service links it) and, for a MinGW build, its
    # runtime; the same folders the tests take them from.
    set(runtime libssl-3-x64.dll libcrypto-3-x64.dll)
    if(MINGW)
        list(APPEND runtime libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    endif()
    foreach(dll ${runtime})
        find_file(QUANDLE_DLL_${dll} ${dll} PATHS ${QUANDLE_DLL_DIRS} NO_DEFAULT_PATH)
        if(NOT QUANDLE_DLL_${dll})
            find_file(QUANDLE_DLL_${dll} ${dll})
        endif()
        if(NOT QUANDLE_DLL_${dll})
            message(FATAL_ERROR "${dll} was not found in ${QUANDLE_DLL_DIRS}: the installed program needs it")
        endif()
        install(FILES ${QUANDLE_DLL_${dll}} DESTINATION ${QUANDLE_INSTALL_DIR})
    endforeach()
    # A program finds its libraries in its own folder: each companion folder gets them, and a
    # qt.conf that points it at the plugins one folder up. Everything goes without its debugging
    # symbols first (MinGW's runtime alone carries 20 MB of them).
    install(CODE "
        set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QUANDLE_INSTALL_DIR}\")
        if(EXISTS \"${CMAKE_STRIP}\")
            file(GLOB_RECURSE binaries \"\${root}/*.dll\" \"\${root}/*.exe\")
            foreach(binary \${binaries})
                execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${binary}\"
                                RESULT_VARIABLE failed)
                if(failed)
                    message(FATAL_ERROR \"\${binary} could not be stripped\")
                endif()
            endforeach()
        endif()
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
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quandle\")
        execute_process(COMMAND ${CMAKE_COMMAND} -E create_symlink
            ../lib/quandle/quandle-estimate-server
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quandle-estimate-server\")")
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
    # An NSIS installer for the user who runs it (packaging/NSIS.template.in).
    set(CPACK_GENERATOR "NSIS")
    set(CPACK_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})
    set(CPACK_PACKAGE_FILE_NAME "Quandle-${PROJECT_VERSION}-win64")
    set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Quandle")
    set(CPACK_NSIS_PACKAGE_NAME "Quandle")
    set(CPACK_NSIS_DISPLAY_NAME "Quandle")
else()
    set(CPACK_GENERATOR "DEB")
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # Qt's window-system plugins are a package of their own: without them no window opens.
    # QtKeychain reaches the Secret Service through libsecret, which it loads only when it runs.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libsecret-1-0")
    # The picture formats the photo dialog offers beyond Qt's own.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-image-formats-plugins")
endif()
include(CPack)
