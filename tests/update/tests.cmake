# A stand-in for the installed program in the update round trip (copied as TovalySoft).
add_executable(update_install_helper ${CMAKE_CURRENT_LIST_DIR}/update_install_helper.cpp)
target_link_libraries(update_install_helper PRIVATE tovaly_core)

tovaly_add_test(tst_updatecheckservice SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_updatecheckservice.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UpdatePackages.h)
target_include_directories(tst_updatecheckservice PRIVATE ${CMAKE_CURRENT_LIST_DIR})
tovaly_add_test(tst_updatedownload SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_updatedownload.cpp
    LABELS integration TIMEOUT 240)
target_include_directories(tst_updatedownload PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tst_updatedownload PRIVATE PkgConfig::SODIUM)
add_dependencies(tst_updatedownload tovaly-localservice)
tovaly_add_test(tst_updateinstall SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_updateinstall.cpp LABELS e2e TIMEOUT 120)
target_include_directories(tst_updateinstall PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tst_updateinstall PRIVATE PkgConfig::SODIUM)
target_compile_definitions(tst_updateinstall PRIVATE
    TOVALY_UPDATE_HELPER="$<TARGET_FILE:update_install_helper>")
add_dependencies(tst_updateinstall tovaly-localservice update_install_helper tovaly_fakes)
tovaly_add_test(tst_updatedialog SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_updatedialog.cpp LABELS gui)
tovaly_add_test(tst_mainwindow_update SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mainwindow_update.cpp
    LABELS gui integration TIMEOUT 120)
target_include_directories(tst_mainwindow_update PRIVATE ${PROJECT_SOURCE_DIR}/tests/shell)
add_dependencies(tst_mainwindow_update tovaly-localservice)
