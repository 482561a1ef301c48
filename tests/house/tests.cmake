# The layering of the source folders: no include runs from a lower floor to a higher one.
add_test(NAME house_floors COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check-floors.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(house_floors PROPERTIES LABELS unit TIMEOUT 60)
