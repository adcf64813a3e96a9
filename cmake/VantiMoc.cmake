# moc through a wrapper that leaves out the compiler's own include folders (cmake/moc-light.in).
# AUTOMOC passes them to moc for every header it scans, and reading the standard library behind
# each Qt header was most of moc's time (about a fifth of a cold build); the generated code is
# the same without them.
function(vanti_light_moc)
    get_target_property(real_moc Qt6::moc IMPORTED_LOCATION)
    if(NOT real_moc)
        return()
    endif()
    set(VANTI_REAL_MOC "${real_moc}")
    list(JOIN CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES " " VANTI_MOC_SKIP)
    set(wrapper "${PROJECT_BINARY_DIR}/moc-light")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/moc-light.in" "${wrapper}" @ONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                         WORLD_READ WORLD_EXECUTE)
    set(dirs "${PROJECT_SOURCE_DIR}")
    while(dirs)
        list(POP_FRONT dirs dir)
        get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
        list(APPEND dirs ${subdirs})
        get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(automoc ${target} AUTOMOC)
            if(automoc)
                set_target_properties(${target} PROPERTIES AUTOMOC_EXECUTABLE "${wrapper}")
            endif()
        endforeach()
    endwhile()
endfunction()
