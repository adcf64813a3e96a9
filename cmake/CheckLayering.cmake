# Fails the build when an include points the wrong way between layers. Run with
# cmake -DROOT=<source dir> -P CheckLayering.cmake.
#   src/core      no widgets, nothing of src/ui or src/app
#   core/platform only core/platform
#   core/net      core/platform, core/net
#   core/storage  core/platform, core/net, core/storage
#   src/ui        nothing of src/app
#   ui/common     core and ui/common only (shared widgets know no page)
#   ui/webview    the only place of Qt WebEngine and WebChannel; only src/app includes it
#   ui/media      the only place of Qt Multimedia; only src/app includes it
#   two folders of a layer (core/chat, ui/shell, ...) never include each other: one of them is
#   below the other, and what both need lives below both or reaches up through a hook
# It also fails on a JSON text parsed past core/platform/Json.cpp, whose parse functions refuse
# nesting deep enough to overflow the stack.
# The libraries that the app loads at first use: the folder of each under ui, the headers
# that only it includes and what they are.
set(own_libraries webview media)
set(own_headers_webview "QtWebEngine|QWebEngine|QtWebChannel|QWebChannel")
set(own_name_webview "the web engine")
set(own_headers_media "QtMultimedia|QMedia|QAudio|QCamera|QVideo|QImageCapture|QSoundEffect")
set(own_name_media "Qt Multimedia")
file(GLOB_RECURSE files ${ROOT}/src/*.h ${ROOT}/src/*.cpp)
set(errors "")
set(folders "")
# The folder of a path below src: its layer and the folder under it (core/chat), or the layer
# alone for a file directly in it.
function(folder_of path out)
    string(REGEX MATCH "^[^/]+/[^/]+/" folder "${path}")
    if(NOT folder)
        string(REGEX MATCH "^[^/]+/" folder "${path}")
    endif()
    string(REGEX REPLACE "/$" "" folder "${folder}")
    set(${out} "${folder}" PARENT_SCOPE)
endfunction()
foreach(file IN LISTS files)
    file(RELATIVE_PATH rel ${ROOT}/src ${file})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include|QWidget|QtWidgets|::parse\\(")
    folder_of("${rel}" from_folder)
    string(MAKE_C_IDENTIFIER "${from_folder}" from_id)
    set(allowed "")
    set(forbid_widgets FALSE)
    if(rel MATCHES "^core/")
        set(forbid_widgets TRUE)
        set(allowed "^(core)/")
        if(rel MATCHES "^core/platform/")
            set(allowed "^core/platform/")
        elseif(rel MATCHES "^core/net/")
            set(allowed "^core/(platform|net)/")
        elseif(rel MATCHES "^core/storage/")
            set(allowed "^core/(platform|net|storage)/")
        endif()
    elseif(rel MATCHES "^ui/common/")
        set(allowed "^(core/|ui/common/)")
    elseif(rel MATCHES "^ui/")
        set(allowed "^(core|ui)/")
    endif()
    foreach(line IN LISTS lines)
        if(line MATCHES "(Record|ordered_json|nlohmann::json)::parse\\(" AND
           NOT rel STREQUAL "core/platform/Json.cpp")
            string(APPEND errors "${rel}: parses JSON past json::parse or json::tryParse: ${line}\n")
        endif()
        if(forbid_widgets AND line MATCHES "QWidget|QtWidgets")
            string(APPEND errors "${rel}: widgets in core: ${line}\n")
        endif()
        foreach(own IN LISTS own_libraries)
            if(NOT rel MATCHES "^ui/${own}/")
                if(line MATCHES "#[ \t]*include[ \t]*[<\"](${own_headers_${own}})")
                    string(APPEND errors "${rel}: ${own_name_${own}} outside ui/${own}: ${line}\n")
                endif()
                if(NOT rel MATCHES "^app/" AND line MATCHES "#[ \t]*include[ \t]*\"ui/${own}/")
                    string(APPEND errors "${rel}: includes the library of ui/${own}: ${line}\n")
                endif()
            endif()
        endforeach()
        if(line MATCHES "#[ \t]*include[ \t]*\"((core|ui|app)/[^\"]+)\"")
            folder_of("${CMAKE_MATCH_1}" to_folder)
            if(NOT to_folder STREQUAL from_folder)
                string(MAKE_C_IDENTIFIER "${to_folder}" to_id)
                if(NOT DEFINED edge_${from_id}_${to_id})
                    # One include of each folder pair is kept, to name it in the message.
                    set(edge_${from_id}_${to_id} "${rel} -> ${CMAKE_MATCH_1}")
                    list(APPEND folders_${from_id} ${to_folder})
                    list(APPEND folders ${from_folder})
                endif()
            endif()
        endif()
        if(allowed AND line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
            set(target "${CMAKE_MATCH_1}")
            # Generated files (moc output) have no layer.
            if(target MATCHES "^(core|ui|app)/" AND NOT target MATCHES "${allowed}")
                string(APPEND errors "${rel}: includes ${target} against the layering\n")
            endif()
        endif()
    endforeach()
endforeach()
list(REMOVE_DUPLICATES folders)
foreach(from IN LISTS folders)
    string(MAKE_C_IDENTIFIER "${from}" from_id)
    foreach(to IN LISTS folders_${from_id})
        string(MAKE_C_IDENTIFIER "${to}" to_id)
        if(from STRLESS to AND DEFINED edge_${to_id}_${from_id})
            string(APPEND errors "${from} and ${to} include each other: "
                "${edge_${from_id}_${to_id}} | ${edge_${to_id}_${from_id}}\n")
        endif()
    endforeach()
endforeach()
if(errors)
    message(FATAL_ERROR "Layering violations (see src/README.md):\n${errors}")
endif()
