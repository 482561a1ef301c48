# Opening projects that come from outside through the real window: files that must not freeze it,
# reach the network or be renamed, and a video that changed since the project was saved.
tovaly_add_test(tst_projectopen SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_projectopen.cpp
    LABELS gui integration FIXTURES media TIMEOUT 180)
# The program itself: the files it is started with, and a termination request during start-up.
tovaly_add_test(tst_desktopstart SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_desktopstart.cpp
    LABELS integration FIXTURES media TIMEOUT 180)
add_dependencies(tst_desktopstart TovalySoft)
