# velk_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# One test executable, registered with ctest under its own name. Unit tests carry no label;
# tests that need a display or a browser carry "gui" or "e2e".
#
# In the Windows tree each program is one ctest test that runs all of its cases in one start
# through CMAKE_CROSSCOMPILING_EMULATOR (wine in the shared prefix): listing the cases first,
# as gtest_discover_tests does, would start every program under Wine once more for nothing.
#
# In the Windows tree, a name in VELK_WINDOWS_EXCLUDED_TESTS (tests/CMakeLists.txt says why) is
# neither built nor registered.
function(velk_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(WIN32 AND name IN_LIST VELK_WINDOWS_EXCLUDED_TESTS)
    # A target outside ALL, so what its directory sets on it afterwards still applies.
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  find_package(GTest REQUIRED)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} velk_test_support GTest::gtest_main GTest::gmock)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  if(WIN32)
    # Wine's own debug channels would bury the test's output.
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "WINEDEBUG=-all")
  endif()
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()
