# The stand-in launcher process that launcher_test copies into bundles and starts.
add_executable(launcher-test-process ${CMAKE_CURRENT_LIST_DIR}/launcher_process.cpp)
add_dependencies(launcher_test launcher-test-process)
target_compile_definitions(launcher_test PRIVATE
  LAUNCHER_TEST_PROCESS="$<TARGET_FILE:launcher-test-process>")
