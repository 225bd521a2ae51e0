# varnholt_add_tests(<dir> LIBS <targets...> [PROPERTIES <name value>...])
# Every <dir>/*_test.cpp becomes one GoogleTest executable whose cases CTest runs one by one,
# so CTest can spread them over the cores. PROPERTIES are added to every case's CTest properties.
include(GoogleTest)

set(VARNHOLT_MEDIA_CACHE ${CMAKE_BINARY_DIR}/test-media CACHE PATH "Where test clips are cached")

function(varnholt_add_tests dir)
  if(NOT VARNHOLT_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS;PROPERTIES" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(src ${test_sources})
    get_filename_component(name ${src} NAME_WE)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE "/" "_" prefix "${rel}")
    set(target ${prefix}_${name})
    add_executable(${target} ${src})
    # Test sources are compiled without optimisation in Debug builds: they are most of the sanitizer
    # build's compile time, and their heavy work runs in the libraries and testing/, which keep theirs.
    target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O0>)
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} varnholt_testing GTest::gtest GTest::gmock varnholt_test_main)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    gtest_discover_tests(${target}
      DISCOVERY_TIMEOUT 60
      DISCOVERY_MODE PRE_TEST
      # Suites named *ChildProcess run only inside a child that another test starts.
      TEST_FILTER "-*ChildProcess.*"
      PROPERTIES TIMEOUT 120 ${ARG_PROPERTIES}
                 ENVIRONMENT "VARNHOLT_MEDIA_CACHE=${VARNHOLT_MEDIA_CACHE};VARNHOLT_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endforeach()
endfunction()
