# A layer's tests: every .cpp in the folder makes one GoogleTest executable.
# Test processes run in parallel under CTest: a test that touches files works
# in a temporary directory of its own.
function(unchained_tests name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    UNCHAINED_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    UNCHAINED_BINARY_DIR="${CMAKE_BINARY_DIR}"
    UNCHAINED_SHARED_DIR="${UNCHAINED_SHARED_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
