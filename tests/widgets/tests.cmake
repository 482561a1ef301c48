tovaly_add_test(tst_videodroparea SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_videodroparea.cpp LABELS gui)
tovaly_add_test(tst_thumbnailtimeline SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_thumbnailtimeline.cpp LABELS gui)
tovaly_add_test(tst_cliptrimbar SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_cliptrimbar.cpp LABELS gui)
tovaly_add_test(tst_exportsettingspanel SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_exportsettingspanel.cpp LABELS gui)
tovaly_add_test(tst_videopreview SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_videopreview.cpp
    LABELS gui integration FIXTURES media TIMEOUT 180)
tovaly_add_test(tst_previewcaptions SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_previewcaptions.cpp
    LABELS gui integration FIXTURES media TIMEOUT 120)
tovaly_add_test(tst_reviewkeys SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_reviewkeys.cpp
    LABELS gui integration FIXTURES media TIMEOUT 120)
tovaly_add_test(tst_framingstrip SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_framingstrip.cpp LABELS gui)
tovaly_add_test(tst_messageboxrequest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_messageboxrequest.cpp LABELS gui)
