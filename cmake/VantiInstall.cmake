# What `cmake --install` puts where, in the layout of a Linux desktop app (GNUInstallDirs):
#   bin/vanti                              the app
#   <libdir>/vanti/                        its private libraries: the project's shared
#                                          libraries, the web view and media libraries it loads
#                                          at first use, the inference runtime
#   libexec/vanti/vanti-page-convert       the program the web page tool starts per page
#   share/vanti/assets/                    the voice activity model
#   share/applications/vanti.desktop       the desktop entry
#   share/icons/hicolor/scalable/apps/     the icon
# The app finds each part relative to its own folder (core/platform/AppLayout), so the copy
# works under any prefix; in the build folder the parts sit beside the executable instead.
include(GNUInstallDirs)
set(VANTI_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR}/vanti)
set(VANTI_INSTALL_LIBEXECDIR ${CMAKE_INSTALL_LIBEXECDIR}/vanti)
set(VANTI_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/vanti)

# The folders as the app sees them from its own.
function(vanti_relative_to_app out dir)
    if(IS_ABSOLUTE "${dir}")
        set(full "${dir}")
    else()
        set(full "${CMAKE_INSTALL_PREFIX}/${dir}")
    endif()
    file(RELATIVE_PATH rel "${CMAKE_INSTALL_FULL_BINDIR}" "${full}")
    set(${out} "${rel}" PARENT_SCOPE)
endfunction()
vanti_relative_to_app(vanti_app_to_libraries ${VANTI_INSTALL_LIBDIR})
vanti_relative_to_app(vanti_app_to_programs ${VANTI_INSTALL_LIBEXECDIR})
vanti_relative_to_app(vanti_app_to_data ${VANTI_INSTALL_DATADIR})
# On this one file only (which keeps it out of the unity batches): a change of the layout
# recompiles nothing else.
set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/core/platform/AppLayout.cpp TARGET_DIRECTORY vanti_core
    APPEND PROPERTY COMPILE_DEFINITIONS
    VANTI_APP_TO_LIBRARIES="${vanti_app_to_libraries}"
    VANTI_APP_TO_PROGRAMS="${vanti_app_to_programs}"
    VANTI_APP_TO_DATA="${vanti_app_to_data}")

# Installed, the app and its libraries find the project's libraries in the library folder:
# each one's run path is set relative to itself.
install(TARGETS vanti RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS vanti-page-convert RUNTIME DESTINATION ${VANTI_INSTALL_LIBEXECDIR})
if(VANTI_SHARED_LIBS)
    set_target_properties(vanti PROPERTIES INSTALL_RPATH "$ORIGIN/${vanti_app_to_libraries}")
    set(vanti_private_libraries vanti_core vanti_ui vanti_webview vanti_media)
    set_target_properties(${vanti_private_libraries} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${vanti_private_libraries} LIBRARY DESTINATION ${VANTI_INSTALL_LIBDIR})
endif()
install(FILES ${VANTI_ONNXRUNTIME_LIBRARY} DESTINATION ${VANTI_INSTALL_LIBDIR})
install(FILES ${VANTI_VAD_MODEL} DESTINATION ${VANTI_INSTALL_DATADIR}/assets)

# The desktop entry names the installed app by its full path, which is known only once the
# prefix is (`cmake --install --prefix` may give another than the configured one).
configure_file(${PROJECT_SOURCE_DIR}/cmake/InstallDesktopEntry.cmake.in
    ${PROJECT_BINARY_DIR}/InstallDesktopEntry.cmake @ONLY)
install(SCRIPT ${PROJECT_BINARY_DIR}/InstallDesktopEntry.cmake)
install(FILES ${PROJECT_SOURCE_DIR}/src/ui/common/assets/icon.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME vanti.svg)
