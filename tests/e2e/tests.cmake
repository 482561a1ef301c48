# The whole road of one video through the real window, against the stand-ins.
tovaly_add_test(tst_generateflow SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_generateflow.cpp
    LABELS e2e FIXTURES speech TIMEOUT 600)
add_dependencies(tst_generateflow whisper-cli tovaly-localservice)
