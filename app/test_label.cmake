# The test label renderer: the printer application's test label drawn as
# gray lines. Pure code, linked by the printer application and its tests.
add_library(kq212_test_label STATIC ${CMAKE_CURRENT_LIST_DIR}/test_label.cpp
            ${CMAKE_CURRENT_LIST_DIR}/label_font.cpp)
target_include_directories(kq212_test_label PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kq212_test_label PUBLIC kq212_output)
