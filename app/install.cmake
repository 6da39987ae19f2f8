# Where `cmake --install` puts the program. On macOS the program is an application bundle that
# carries its own icon; elsewhere the program goes to bin/ with a desktop entry and a 256 px icon
# under the freedesktop locations, so that menus and launchers list it.
include(GNUInstallDirs)

set(RQ4X0_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

if(APPLE)
    set(RQ4X0_BUNDLE_ICON ${PROJECT_SOURCE_DIR}/resources/4x0-app-icon.icns)
    target_sources(rq4x0-updater PRIVATE ${RQ4X0_BUNDLE_ICON})
    set_source_files_properties(${RQ4X0_BUNDLE_ICON} PROPERTIES
        MACOSX_PACKAGE_LOCATION Resources)
    set_target_properties(rq4x0-updater PROPERTIES
        MACOSX_BUNDLE TRUE
        MACOSX_BUNDLE_BUNDLE_NAME "RQ-4x0 Updater"
        MACOSX_BUNDLE_GUI_IDENTIFIER "com.tavrix.rq4x0-updater"
        MACOSX_BUNDLE_ICON_FILE 4x0-app-icon.icns
        MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION}
        MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION}
    )
    install(TARGETS rq4x0-updater
        BUNDLE DESTINATION .
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    )
else()
    install(TARGETS rq4x0-updater RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(UNIX AND NOT APPLE)
    install(FILES ${RQ4X0_PACKAGING_DIR}/rq4x0-updater.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${RQ4X0_PACKAGING_DIR}/rq4x0-updater.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
endif()
