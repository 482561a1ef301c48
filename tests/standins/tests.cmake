tovaly_add_test(tst_cliprecommender SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_cliprecommender.cpp
    LIBRARIES tovaly_recommender)
tovaly_add_test(tst_localservice_parsers SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_localservice_parsers.cpp
    LIBRARIES tovaly_localservice_core)
tovaly_add_test(tst_localservice SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_localservice.cpp
    LABELS integration TIMEOUT 180)
add_dependencies(tst_localservice tovaly-localservice)
tovaly_add_test(tst_localservice_transcription
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_localservice_transcription.cpp
    LABELS integration TIMEOUT 180)
add_dependencies(tst_localservice_transcription tovaly-localservice)
tovaly_add_test(tst_whispercli SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_whispercli.cpp
    LABELS integration FIXTURES speech TIMEOUT 400)
add_dependencies(tst_whispercli whisper-cli)
