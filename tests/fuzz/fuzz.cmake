# The archive fuzzer, built only in a clang tree configured with -DZEPHRANE_FUZZ=ON (see
# tests/fuzz/run); never part of the normal build, ctest or CI.
if(ZEPHRANE_FUZZ)
  add_executable(archive_fuzzer ${CMAKE_CURRENT_LIST_DIR}/archive_fuzzer.cpp)
  target_link_libraries(archive_fuzzer PRIVATE test-support ZLIB::ZLIB)
  target_link_options(archive_fuzzer PRIVATE -fsanitize=fuzzer)
endif()
