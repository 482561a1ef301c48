tovaly_add_test(tst_cliptrimutils SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_cliptrimutils.cpp)
tovaly_add_test(tst_framingplanner SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_framingplanner.cpp)
tovaly_add_test(tst_subtitlegenerator SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_subtitlegenerator.cpp)
tovaly_add_test(tst_transcriptexcerpt SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_transcriptexcerpt.cpp)
tovaly_add_test(tst_captioncues SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_captioncues.cpp)
tovaly_add_test(tst_loudnesspass SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_loudnesspass.cpp)
tovaly_add_test(tst_loudnessexport SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_loudnessexport.cpp
    LABELS integration FIXTURES speech TIMEOUT 400)
tovaly_add_test(tst_videoimporter SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_videoimporter.cpp
    LABELS integration FIXTURES media TIMEOUT 120)
add_dependencies(tst_videoimporter tovaly_fakes)
tovaly_add_test(tst_videoexportservice SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_videoexportservice.cpp
    LABELS integration FIXTURES media TIMEOUT 300)
add_dependencies(tst_videoexportservice tovaly_fakes)
tovaly_add_test(tst_thumbnailservice SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_thumbnailservice.cpp
    LABELS integration FIXTURES media TIMEOUT 120)
add_dependencies(tst_thumbnailservice tovaly_fakes)
tovaly_add_test(tst_previewpipeline SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_previewpipeline.cpp
    LABELS integration FIXTURES media TIMEOUT 120)
tovaly_add_test(tst_realsources SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_realsources.cpp
    LABELS integration FIXTURES media TIMEOUT 400)
add_dependencies(tst_realsources tovaly_fakes)
tovaly_add_test(tst_followframing SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_followframing.cpp
    LABELS integration FIXTURES media faces TIMEOUT 600)
tovaly_add_test(tst_mediareader SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mediareader.cpp
    LABELS integration FIXTURES media TIMEOUT 120)
tovaly_add_test(tst_exportleftovers SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_exportleftovers.cpp
    LABELS integration FIXTURES media TIMEOUT 180)
add_dependencies(tst_exportleftovers tovaly_fakes)
