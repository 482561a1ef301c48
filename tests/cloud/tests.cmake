tovaly_add_test(tst_authconfig SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_authconfig.cpp)
tovaly_add_test(tst_networkmanager SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_networkmanager.cpp
    LABELS integration TIMEOUT 120)
add_dependencies(tst_networkmanager tovaly-localservice)
tovaly_add_test(tst_authservice SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_authservice.cpp
    LABELS integration TIMEOUT 180)
add_dependencies(tst_authservice tovaly-localservice)
tovaly_add_test(tst_firestoreservice SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_firestoreservice.cpp
    LABELS integration TIMEOUT 120)
add_dependencies(tst_firestoreservice tovaly-localservice)
tovaly_add_test(tst_onboardingdialog SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_onboardingdialog.cpp LABELS gui)
