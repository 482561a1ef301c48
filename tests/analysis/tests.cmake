tovaly_add_test(tst_apiservice SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_apiservice.cpp)
tovaly_add_test(tst_aianalysisservice SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_aianalysisservice.cpp)
