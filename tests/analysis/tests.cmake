tovaly_add_test(tst_apiservice SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_apiservice.cpp)
tovaly_add_test(tst_aianalysisservice SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_aianalysisservice.cpp)
tovaly_add_test(tst_analysis_integration
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_analysis_integration.cpp
    LABELS integration FIXTURES speech TIMEOUT 300)
add_dependencies(tst_analysis_integration whisper-cli tovaly-localservice)
tovaly_add_test(tst_cliplistpanel SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_cliplistpanel.cpp LABELS gui)
