# The stand-in launcher process that the tests copy into bundles and start (see
# tests/support/launcher_stand_in.h, which names it to the test-support library).
add_executable(launcher-test-process ${CMAKE_CURRENT_LIST_DIR}/launcher_process.cpp)
