# Fails the build when an include points the wrong way between layers. Run with
# cmake -DROOT=<source dir> -P CheckLayering.cmake.
#   src/core      no widgets, nothing of src/ui or src/app
#   core/platform only core/platform
#   core/net      core/platform, core/net
#   core/storage  core/platform, core/net, core/storage
#   src/ui        nothing of src/app
#   ui/common     core and ui/common only (shared widgets know no page)
#   ui/webview    the only place of Qt WebEngine and WebChannel; only src/app includes it
# It also fails on a JSON text parsed past core/platform/Json.cpp, whose parse functions refuse
# nesting deep enough to overflow the stack.
file(GLOB_RECURSE files ${ROOT}/src/*.h ${ROOT}/src/*.cpp)
set(errors "")
foreach(file IN LISTS files)
    file(RELATIVE_PATH rel ${ROOT}/src ${file})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include|QWidget|QtWidgets|::parse\\(")
    set(in_webview FALSE)
    if(rel MATCHES "^ui/webview/")
        set(in_webview TRUE)
    endif()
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
        if(NOT in_webview AND line MATCHES "#[ \t]*include[ \t]*[<\"](QtWebEngine|QWebEngine|QtWebChannel|QWebChannel)")
            string(APPEND errors "${rel}: the web engine outside ui/webview: ${line}\n")
        endif()
        if(NOT in_webview AND NOT rel MATCHES "^app/" AND line MATCHES "#[ \t]*include[ \t]*\"ui/webview/")
            string(APPEND errors "${rel}: includes the web engine's library: ${line}\n")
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
if(errors)
    message(FATAL_ERROR "Layering violations (see src/README.md):\n${errors}")
endif()
