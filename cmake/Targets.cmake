# zelto_library(<name> <root> [LINK <libs...>]): a static library of every .cpp below <root>/src.
# Its public face is <root>/include; <root>/src holds what only its own sources (and its tests) see.
# An interface library while the folder has no .cpp.
# zelto_tests(<name> <test dir> [LINK <libs...>] [INCLUDE <dirs...>]): one GoogleTest executable of
# every .cpp in the test dir, each case registered with ctest.
function(zelto_library name root)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${root}/src/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${root}/include PRIVATE ${root}/src)
    target_link_libraries(${name} PUBLIC ${ARG_LINK})
    zelto_use_pch(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${root}/include)
    target_link_libraries(${name} INTERFACE ${ARG_LINK})
  endif()
endfunction()

function(zelto_tests name dir)
  cmake_parse_arguments(ARG "" "" "LINK;INCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(sources)
    add_executable(${name} ${sources})
    target_include_directories(${name} PRIVATE ${ARG_INCLUDE})
    target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gtest GTest::gtest_main GTest::gmock)
    zelto_use_pch(${name})
    gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
