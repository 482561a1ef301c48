# tovaly_add_test(<name> SOURCES <files...> [LABELS <labels...>] [TIMEOUT <seconds>]
#                 [LIBRARIES <targets...>] [FIXTURES <fixtures...>] [ENVIRONMENT <VAR=value...>]
#                 [WRAPPER <command...>])
#
# Registers one Qt Test program with CTest. Each test runs offscreen (on a 1920 x 1200 screen, as
# windows are fitted to the screen they open on) with a private HOME and XDG
# tree under the build directory, so settings and logs never touch the real user's files. The test's
# time limit is also each test function's (Qt Test aborts a function after five minutes otherwise,
# which a long function on a loaded machine can reach before the limit given here).
function(tovaly_add_test name)
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LABELS;LIBRARIES;FIXTURES;ENVIRONMENT;WRAPPER" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    if(NOT T_LABELS)
        set(T_LABELS unit)
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE tovaly_test_support ${T_LIBRARIES})
    target_precompile_headers(${name} REUSE_FROM tovaly_test_support)
    add_test(NAME ${name} COMMAND ${T_WRAPPER} $<TARGET_FILE:${name}>)
    set(home ${CMAKE_BINARY_DIR}/test-homes/${name})
    set_tests_properties(${name} PROPERTIES
        LABELS "${T_LABELS}"
        TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen:configfile=${PROJECT_SOURCE_DIR}/tests/support/offscreen-desktop.json;HOME=${home};XDG_CONFIG_HOME=${home}/.config;XDG_DATA_HOME=${home}/.local/share;XDG_CACHE_HOME=${home}/.cache;TOVALY_TEST_HOME=${home};LANG=C.UTF-8;QTEST_FUNCTION_TIMEOUT=${T_TIMEOUT}000;${T_ENVIRONMENT}")
    if(T_FIXTURES)
        set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${T_FIXTURES}")
    endif()
endfunction()
