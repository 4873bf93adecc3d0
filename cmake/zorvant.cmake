# Helpers shared by every folder of the project.

# zorvant_platform_library(<name> SOURCES ... [DEPENDS ...])
# Builds platform/<name> as an object library with its public headers under
# platform/<name>/include. DEPENDS names other platform libraries (zplat_<lib>)
# and outside libraries.
function(zorvant_platform_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(zplat_${name} OBJECT ${ARG_SOURCES})
  target_include_directories(zplat_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(zplat_${name} PUBLIC ${ARG_DEPENDS})
  set_property(GLOBAL APPEND PROPERTY ZORVANT_PLATFORM_LIBS zplat_${name})
endfunction()

# One shared library holds every platform stand-in, so that the host programs,
# libplek.so and the tests all see one copy of each process-wide object
# (the interpreter, the message log, the settings store, the design).
# Tests of a platform library link it too.
function(zorvant_platform_shared_library)
  get_property(libs GLOBAL PROPERTY ZORVANT_PLATFORM_LIBS)
  add_library(zorvant_platform SHARED ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  target_link_libraries(zorvant_platform PUBLIC ${libs})
endfunction()

# zorvant_unit_test(<name> SOURCES ... LIBS ...): a GoogleTest program under CTest.
function(zorvant_unit_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
endfunction()
