# Kelvane's tests: the launch sequence in-process under Qt's offscreen platform, and the built
# bundle run as a real process.
if(TARGET kelvane-core)
  add_executable(kelvane_test ${CMAKE_CURRENT_LIST_DIR}/kelvane_test.cpp)
  target_link_libraries(kelvane_test PRIVATE kelvane-core test-support GTest::gtest)
  target_compile_definitions(kelvane_test PRIVATE KELVANE_BUNDLE_PATH="${KELVANE_BUNDLE}")
  add_dependencies(kelvane_test Kelvane)
  gtest_discover_tests(kelvane_test NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
