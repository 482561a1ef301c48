# The command-line program: its argument rules, and the real program against the stand-ins.
tovaly_add_test(tst_clicommandparser SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_clicommandparser.cpp
    LIBRARIES tovaly_cli)
tovaly_add_test(tst_cli SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_cli.cpp
    LABELS integration FIXTURES "speech;media;faces" TIMEOUT 600)
add_dependencies(tst_cli tovaly whisper-cli tovaly-localservice tovaly_fakes)
tovaly_add_test(tst_localstandin SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_localstandin.cpp
    LABELS integration TIMEOUT 120)
add_dependencies(tst_localstandin tovaly-localservice)
tovaly_add_test(tst_batchunit SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_batchunit.cpp
    LIBRARIES tovaly_cli LABELS integration TIMEOUT 300)
add_dependencies(tst_batchunit tovaly tovaly-localservice)
