# Tests of the telemetry client and facade, and the helper program that stands in for the
# installer in them (a fresh process per case, since the facade's state is process-wide).
if(TARGET telemetry)
  add_executable(telemetry_helper ${CMAKE_CURRENT_SOURCE_DIR}/installer-app/telemetry/telemetry_helper.cpp)
  target_link_libraries(telemetry_helper PRIVATE telemetry CURL::libcurl)

  add_library(telemetry-test-support STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/installer-app/telemetry/envelope_reader.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/installer-app/telemetry/helper_process.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/installer-app/telemetry/loopback_socket.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/installer-app/telemetry/refusing_port.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/installer-app/telemetry/silent_listener.cpp)
  target_link_libraries(telemetry-test-support PUBLIC test-support nlohmann_json::nlohmann_json ZLIB::ZLIB)

  file(GLOB telemetry_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/installer-app/telemetry/*_test.cpp)
  foreach(source ${telemetry_tests})
    get_filename_component(name ${source} NAME_WE)
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE telemetry telemetry-test-support GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE TELEMETRY_HELPER="$<TARGET_FILE:telemetry_helper>")
    add_dependencies(${name} telemetry_helper)
    gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endforeach()
endif()
