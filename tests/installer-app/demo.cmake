# The driver of scripts/demo: runs the packaged Zephrane in the install sandbox of the tests.
add_executable(zephrane-demo ${CMAKE_CURRENT_LIST_DIR}/demo/zephrane_demo.cpp)
target_link_libraries(zephrane-demo PRIVATE test-support)
