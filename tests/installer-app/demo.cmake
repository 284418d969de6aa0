# The driver of scripts/demo: runs the packaged Zephrane in the install sandbox of the tests.
# It needs the program and the sandbox, which arrive with the engine's install attempt.
if(TARGET Zephrane AND EXISTS ${PROJECT_SOURCE_DIR}/tests/support/install_sandbox.h)
  add_executable(zephrane-demo ${CMAKE_CURRENT_LIST_DIR}/demo/zephrane_demo.cpp)
  target_link_libraries(zephrane-demo PRIVATE test-support)
endif()
