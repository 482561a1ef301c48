tovaly_add_test(tst_windowlayoutstate SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_windowlayoutstate.cpp)
tovaly_add_test(tst_busyoverlay SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_busyoverlay.cpp LABELS gui)
tovaly_add_test(tst_languagemanager SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_languagemanager.cpp LABELS gui)
tovaly_add_test(tst_mainwindow SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mainwindow.cpp LABELS gui)
tovaly_add_test(tst_basicsettingsdialog SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_basicsettingsdialog.cpp
    LABELS gui integration)
add_dependencies(tst_basicsettingsdialog tovaly-localservice)
tovaly_add_test(tst_startup SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_startup.cpp LABELS integration TIMEOUT 90)
add_dependencies(tst_startup TovalySoft)

# Not a test: renders the empty main window into a PNG for the documentation.
add_executable(shell_screenshot ${CMAKE_CURRENT_LIST_DIR}/shell_screenshot.cpp)
target_link_libraries(shell_screenshot PRIVATE tovaly_gui)
tovaly_add_test(tst_mainwindow_account SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mainwindow_account.cpp
    LABELS gui integration TIMEOUT 180)
add_dependencies(tst_mainwindow_account tovaly-localservice)
tovaly_add_test(tst_mainwindow_workflow SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mainwindow_workflow.cpp
    LABELS gui integration FIXTURES media TIMEOUT 180)
add_dependencies(tst_mainwindow_workflow tovaly_fakes)
tovaly_add_test(tst_mainwindow_profile SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mainwindow_profile.cpp
    LABELS gui integration TIMEOUT 180)
add_dependencies(tst_mainwindow_profile tovaly-localservice)
tovaly_add_test(tst_mainwindow_export SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mainwindow_export.cpp
    LABELS gui integration FIXTURES media TIMEOUT 400)

# Not a test: the window after the review road on an X display, for the documentation.
add_executable(review_screenshot ${CMAKE_CURRENT_LIST_DIR}/review_screenshot.cpp)
target_link_libraries(review_screenshot PRIVATE tovaly_test_support)
add_dependencies(review_screenshot whisper-cli tovaly-localservice)
add_dependencies(tst_mainwindow_export tovaly_fakes)
tovaly_add_test(tst_mainwindow_project SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mainwindow_project.cpp
    LABELS gui integration FIXTURES media TIMEOUT 180)
# The window's review in a process of its own, killed and started again by tst_projectkill.
add_executable(project_helper ${CMAKE_CURRENT_LIST_DIR}/project_helper.cpp)
target_link_libraries(project_helper PRIVATE tovaly_test_support)
tovaly_add_test(tst_projectkill SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_projectkill.cpp
    LABELS gui integration FIXTURES media TIMEOUT 180)
add_dependencies(tst_projectkill project_helper)
target_compile_definitions(tst_projectkill PRIVATE TOVALY_PROJECT_HELPER="$<TARGET_FILE:project_helper>")
tovaly_add_test(tst_laptopscreen SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_laptopscreen.cpp LABELS gui
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_LIST_DIR}/offscreen-laptop.json")

# The window and tovaly beside it share one stand-in and one sign-in on the scripts' offline defaults.
add_test(NAME shared_standin
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check-shared-standin.sh ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR}
            ${CMAKE_BINARY_DIR}/fixtures)
set_tests_properties(shared_standin PROPERTIES
    FIXTURES_REQUIRED "media;speech" LABELS integration TIMEOUT 300)
