tovaly_add_test(tst_cliptrimutils SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_cliptrimutils.cpp)
tovaly_add_test(tst_subtitlegenerator SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_subtitlegenerator.cpp)
