tovaly_add_test(tst_filelogsink SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_filelogsink.cpp)
tovaly_add_test(tst_applogger SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_applogger.cpp)
