# Unity builds: the sources of a target are compiled in batches, each batch from one folder and
# at most VANTI_UNITY_MAX_BATCH files, so that headers are parsed, and the templates they use are
# instantiated and compiled, once per batch instead of once per file; adding a file to a folder
# rebuilds only that folder's batches. A whole folder is one batch unless it is larger than
# that, so two files of one folder never define one name in an anonymous namespace.
#
# GCC 12 crashes ("internal compiler error: Segmentation fault") on a type (class, struct, union,
# enum) declared inside the body of a coroutine: whether it does depends on what else the batch
# holds, on the optimisation and on the level of debug info, so a batch that compiles today can
# stop tomorrow for a change elsewhere. Declare such types at namespace scope; the build refuses
# them (cmake/CheckCoroutines.py, with the other shape GCC 12 gets wrong).
option(VANTI_UNITY_BUILD "Compile sources in per-folder unity batches" ON)
set(VANTI_UNITY_MAX_BATCH 64 CACHE STRING "Most source files in one unity batch")
# Folders compiled in batches of 8 (none today).
set(VANTI_UNITY_SMALL_FOLDERS "" CACHE STRING
    "Folders compiled in unity batches of at most 8 files")
if(VANTI_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC takes a .cpp included into a batch for a header and warns about every coroutine
    # frame that holds a type of that file's anonymous namespace; that is only so in a batch.
    target_compile_options(vanti_options INTERFACE -Wno-subobject-linkage)
endif()

# With ONE_GROUP, every source of the target counts as one folder (a test area with small
# sub-folders). With PACKED, whole folders (in the order of their paths) share a batch as long as
# it stays within VANTI_UNITY_MAX_BATCH files: most folders of a library are small, and each
# batch compiled the headers they all include, and the inline functions and templates of those,
# once more. Packed, the library targets took about 40 % less compile time (four folders of
# vanti_core: 122 CPU seconds as four batches, 69 s as one). A name in an anonymous namespace
# must then be unique across the folders that share a batch; the build says which.
function(vanti_unity_by_folder target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "ONE_GROUP;PACKED" "" "")
    if(NOT VANTI_UNITY_BUILD)
        return()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(keys)
    foreach(source IN LISTS sources)
        if(NOT source MATCHES "\\.cpp$")
            continue()
        endif()
        get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
        file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${path})
        if(arg_ONE_GROUP)
            set(folder ${target})
        else()
            get_filename_component(folder ${rel} DIRECTORY)
        endif()
        string(MAKE_C_IDENTIFIER "${folder}" key)
        set(folder_${key} ${folder})
        list(APPEND keys ${key})
        list(APPEND files_${key} ${path})
    endforeach()
    list(REMOVE_DUPLICATES keys)
    list(SORT keys)
    # Packed batches: the current one's name and how many files it holds.
    set(pack_name "")
    set(pack_files 0)
    set(pack_index 0)
    foreach(key IN LISTS keys)
        list(SORT files_${key})
        set(batch_size ${VANTI_UNITY_MAX_BATCH})
        if(folder_${key} IN_LIST VANTI_UNITY_SMALL_FOLDERS)
            set(batch_size 8)
        endif()
        list(LENGTH files_${key} count)
        if(arg_PACKED AND count LESS_EQUAL batch_size
                AND NOT folder_${key} IN_LIST VANTI_UNITY_SMALL_FOLDERS)
            math(EXPR total "${pack_files} + ${count}")
            if(pack_name STREQUAL "" OR total GREATER batch_size)
                string(MAKE_C_IDENTIFIER "${target}" pack_key)
                set(pack_name "${pack_key}_pack${pack_index}")
                math(EXPR pack_index "${pack_index} + 1")
                set(total ${count})
            endif()
            set(pack_files ${total})
            foreach(path IN LISTS files_${key})
                set_property(SOURCE ${path} TARGET_DIRECTORY ${target}
                    PROPERTY UNITY_GROUP "${pack_name}")
            endforeach()
            continue()
        endif()
        set(index 0)
        foreach(path IN LISTS files_${key})
            math(EXPR batch "${index} / ${batch_size}")
            set_property(SOURCE ${path} TARGET_DIRECTORY ${target}
                PROPERTY UNITY_GROUP "${key}_${batch}")
            math(EXPR index "${index} + 1")
        endforeach()
    endforeach()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
