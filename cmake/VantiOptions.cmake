# Compiler flags shared by every target of the project.
add_library(vanti_options INTERFACE)
target_compile_options(vanti_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers
    # Paths of the checkout are compiled in relative to it (__FILE__ in log lines and test
    # failures, debug info), so that a build in another folder reuses cached objects.
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)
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
    # AddressSanitizer everywhere; UBSan on the product's code, without three checks that cost
    # far more than they find here. The alignment check instruments each load and store (about
    # a quarter of the compile time), and the machines this app runs on (x86-64, arm64) load
    # unaligned data in hardware. The null and pointer-overflow checks put a check and its
    # static data at every member access and pointer step: they tripled the relocations the
    # loader applies at each start of a test process and cost a sixth of the compile time,
    # while a null access still stops under AddressSanitizer with its stack. Test code
    # (targets with VANTI_TEST_CODE set) gets AddressSanitizer only: UBSan is there to check
    # the product, and it costs a fifth of a test batch's compile time.
    target_compile_options(vanti_options INTERFACE -fno-omit-frame-pointer
        $<IF:$<BOOL:$<TARGET_PROPERTY:VANTI_TEST_CODE>>,-fsanitize=address,-fsanitize=address$<COMMA>undefined>
        -fno-sanitize=alignment,null,pointer-overflow -fno-sanitize-recover=undefined)
    target_link_options(vanti_options INTERFACE -fsanitize=address,undefined)
endif()
if(VANTI_BUILD_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "VANTI_BUILD_FUZZ needs clang (libFuzzer): use scripts/fuzz")
    endif()
    # Coverage for the fuzzer's guidance in every object; the harnesses add the fuzzer itself.
    # Without UBSan's function-type check: clang 14 cannot emit its prologue data for the
    # resumption parts of a coroutine ("Cannot represent a difference across sections").
    target_compile_options(vanti_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
        -fno-sanitize=function -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(vanti_options INTERFACE -fsanitize=address,undefined)
endif()

# mold links the large test and app executables several times faster than ld.
find_program(VANTI_MOLD mold)
if(VANTI_MOLD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(vanti_options INTERFACE -fuse-ld=mold)
endif()

# A shared project library calls its own functions directly, never through the symbol tables
# of the whole process: the loader then has far fewer symbols to look up at each start (the
# Qt libraries are linked the same way). Data (static variables, vtables, type information)
# keeps one definition for the whole process.
function(vanti_bind_locally target)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
        target_link_options(${target} PRIVATE -Wl,-Bsymbolic-functions)
    endif()
endfunction()
