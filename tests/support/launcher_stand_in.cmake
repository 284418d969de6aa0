# The test-support library starts copies of the launcher stand-in program, so it needs it built.
target_compile_definitions(test-support PUBLIC ZEPHRANE_LAUNCHER_STAND_IN="$<TARGET_FILE:launcher-test-process>")
add_dependencies(test-support launcher-test-process)
