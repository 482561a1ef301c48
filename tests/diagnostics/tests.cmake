tovaly_add_test(tst_filelogsink SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_filelogsink.cpp)
tovaly_add_test(tst_applogger SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_applogger.cpp)
tovaly_add_test(tst_logbundleexporter SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_logbundleexporter.cpp)
tovaly_add_test(tst_crashreporting SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_crashreporting.cpp)
tovaly_add_test(tst_crashreporting_process SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_crashreporting_process.cpp
    LABELS integration TIMEOUT 180)
add_dependencies(tst_crashreporting_process tovaly-localservice tovaly-crash-helper TovalySoft)
# The log archives go to a temporary directory of each test's own.
tovaly_add_test(tst_feedbackservice SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_feedbackservice.cpp
    LABELS integration TIMEOUT 120
    ENVIRONMENT TMPDIR=${CMAKE_BINARY_DIR}/test-homes/tst_feedbackservice/tmp)
add_dependencies(tst_feedbackservice tovaly-localservice)
tovaly_add_test(tst_feedbackdialog SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_feedbackdialog.cpp
    LABELS gui integration TIMEOUT 120
    ENVIRONMENT TMPDIR=${CMAKE_BINARY_DIR}/test-homes/tst_feedbackdialog/tmp)
add_dependencies(tst_feedbackdialog tovaly-localservice)
# The record after each kind of request, read against what the stand-in received.
tovaly_add_test(tst_outboundrecord SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_outboundrecord.cpp
    LABELS gui integration FIXTURES media TIMEOUT 180
    ENVIRONMENT TMPDIR=${CMAKE_BINARY_DIR}/test-homes/tst_outboundrecord/tmp)
add_dependencies(tst_outboundrecord tovaly-localservice)
