# The test support library without widgets: isolated folders, the test runner, the loopback HTTP
# server and the fakes built on it. The core tests link it, and so do the benchmarks that talk
# to the loopback server, which is why it is defined here rather than in tests/: a Release
# build of the benchmarks builds it without the test suite (VANTI_BUILD_TESTS off).
file(GLOB VANTI_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/tests/support/*.cpp ${PROJECT_SOURCE_DIR}/tests/support/*.h)
list(FILTER VANTI_TEST_SUPPORT_SOURCES EXCLUDE REGEX "/CoreTestMain\\.cpp$")
add_library(vanti_test_support STATIC ${VANTI_TEST_SUPPORT_SOURCES})
target_include_directories(vanti_test_support PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vanti_test_support PUBLIC vanti_core Qt6::Test Qt6::Network
    ${VANTI_CORE_PRIVATE_LIBS})
vanti_unity_by_folder(vanti_test_support)
# Test code: the sanitizer flags leave UBSan out of it (cmake/VantiOptions.cmake).
set_property(TARGET vanti_test_support PROPERTY VANTI_TEST_CODE ON)
