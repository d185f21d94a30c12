# The warnings of our own targets. The presets make them errors (CMAKE_COMPILE_WARNING_AS_ERROR);
# a build without a preset, say with a newer compiler that warns of more, only shows them.
set(ORVO_WARNINGS -Wall -Wextra -Wpedantic)
# GCC 12 reports bounds errors inside std::vector::insert at -O3 that cannot happen (its bugs
# 107852 and 105651); they stay warnings so that the release build does not stop on them.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND ORVO_WARNINGS -Wno-error=array-bounds -Wno-error=stringop-overflow -Wno-error=restrict)
endif()

# Every folder under src/ is one library; its sources are the .cpp files it holds.
function(orvo_library name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${ORVO_WARNINGS})
endfunction()

# One test program per folder under tests/, from all its *_test.cpp files.
function(orvo_tests folder)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  set(name orvo_${folder}_tests)
  add_executable(${name} ${sources})
  target_compile_options(${name} PRIVATE ${ORVO_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    ORVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ORVO_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/../shared/fixtures")
  # Parameterised tests carry readable names of their own; without NO_PRETTY_VALUES, CMake 3.25
  # appends the parameter's bytes to them.
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES)
endfunction()
