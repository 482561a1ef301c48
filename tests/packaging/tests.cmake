# The Debian package, built from this build folder and checked as installed.
add_test(NAME package_check
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check-package.sh ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR}
            ${CMAKE_BINARY_DIR}/fixtures)
set_tests_properties(package_check PROPERTIES
    FIXTURES_REQUIRED "media;speech" LABELS integration TIMEOUT 900)
