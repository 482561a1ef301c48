tovaly_add_test(tst_projectcontext SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_projectcontext.cpp)
tovaly_add_test(tst_projectstore SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_projectstore.cpp)
tovaly_add_test(tst_appsettings SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_appsettings.cpp)
tovaly_add_test(tst_englishcatalogue SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_englishcatalogue.cpp TIMEOUT 180)
target_compile_definitions(tst_englishcatalogue PRIVATE
    TOVALY_LUPDATE="$<TARGET_FILE:Qt6::lupdate>")
tovaly_add_test(tst_credentialstore SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_credentialstore.cpp LABELS integration
    WRAPPER ${PROJECT_SOURCE_DIR}/tests/support/with-keyring.sh)
# The program's start and quit path in a process of its own, for the credential store test.
add_executable(credentialstore_helper ${CMAKE_CURRENT_LIST_DIR}/credentialstore_helper.cpp)
target_link_libraries(credentialstore_helper PRIVATE tovaly_gui)
add_dependencies(tst_credentialstore credentialstore_helper)
target_compile_definitions(tst_credentialstore PRIVATE
    TOVALY_CREDENTIALSTORE_HELPER="$<TARGET_FILE:credentialstore_helper>")
tovaly_add_test(tst_processlifetime SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_processlifetime.cpp)
add_dependencies(tst_processlifetime tovaly-child-starter fake-hang tovaly-localservice)
target_compile_definitions(tst_processlifetime PRIVATE
    TOVALY_LOCALSERVICE="$<TARGET_FILE:tovaly-localservice>")
tovaly_add_test(tst_runleftovers SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_runleftovers.cpp)
# A run that is killed outright, for the leftovers test.
add_executable(runleftovers_helper ${CMAKE_CURRENT_LIST_DIR}/runleftovers_helper.cpp)
target_link_libraries(runleftovers_helper PRIVATE tovaly_core)
add_dependencies(tst_runleftovers runleftovers_helper)
target_compile_definitions(tst_runleftovers PRIVATE
    TOVALY_RUNLEFTOVERS_HELPER="$<TARGET_FILE:runleftovers_helper>")
