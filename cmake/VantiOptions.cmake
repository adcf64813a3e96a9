# Compiler flags shared by every target of the project.
add_library(vanti_options INTERFACE)
target_compile_options(vanti_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
if(VANTI_WERROR)
    target_compile_options(vanti_options INTERFACE -Werror)
endif()
target_compile_definitions(vanti_options INTERFACE
    QT_NO_KEYWORDS_FOR_FOREACH
    QT_NO_CAST_FROM_BYTEARRAY
    QT_USE_QSTRINGBUILDER
    JSON_USE_IMPLICIT_CONVERSIONS=1
    VANTI_VERSION="${PROJECT_VERSION}")
if(VANTI_SANITIZE)
    target_compile_options(vanti_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
        -fno-sanitize-recover=undefined)
    target_link_options(vanti_options INTERFACE -fsanitize=address,undefined)
endif()
