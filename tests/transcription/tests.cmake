# Speech inputs: synthetic English speech with pauses, as a video, and a video without audio.
add_test(NAME speech_fixtures
    COMMAND sh ${PROJECT_SOURCE_DIR}/tests/fixtures/make-speech-fixtures.sh ${CMAKE_BINARY_DIR}/fixtures)
set_tests_properties(speech_fixtures PROPERTIES FIXTURES_SETUP speech LABELS integration TIMEOUT 300)

tovaly_add_test(tst_transcriptionservice
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_transcriptionservice.cpp)
tovaly_add_test(tst_transcription_local
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_transcription_local.cpp
    LABELS integration FIXTURES "speech;media" TIMEOUT 300)
add_dependencies(tst_transcription_local whisper-cli tovaly_fakes)
tovaly_add_test(tst_transcription_cloud
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_transcription_cloud.cpp
    LABELS integration FIXTURES "speech;media" TIMEOUT 300)
add_dependencies(tst_transcription_cloud whisper-cli tovaly-localservice)
tovaly_add_test(tst_transcripteditorpanel
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_transcripteditorpanel.cpp LABELS gui)
