# The replacement crash test: a helper that swaps a bundle, and a driver that kills it with
# SIGKILL at every file-system call and at random moments and checks what recovery leaves.
add_executable(replacement_crash_helper ${CMAKE_CURRENT_LIST_DIR}/replacement_crash_helper.cpp)
target_link_libraries(replacement_crash_helper PRIVATE install-engine platform)
target_include_directories(replacement_crash_helper PRIVATE ${PROJECT_SOURCE_DIR})

add_executable(replacement_crash_driver ${CMAKE_CURRENT_LIST_DIR}/replacement_crash_driver.cpp)
target_link_libraries(replacement_crash_driver PRIVATE test-support)

add_test(NAME ReplacementCrashTest
         COMMAND replacement_crash_driver $<TARGET_FILE:replacement_crash_helper>)
set_tests_properties(ReplacementCrashTest PROPERTIES TIMEOUT 120)
