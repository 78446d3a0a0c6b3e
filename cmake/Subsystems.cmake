# One static library per subsystem folder under src/, and one GoogleTest
# executable per folder under tests/.  Sources are globbed so that adding a
# unit needs no edit here.  Targets are unity builds (CMAKE_UNITY_BUILD), so
# names in anonymous namespaces must be unique across a folder's sources.

set(KX_ALL_SUBSYSTEMS "")

# kx_subsystem(<name> <dir> [lower subsystems...])
function(kx_subsystem name dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_library(kx_${name} STATIC ${srcs})
  target_include_directories(kx_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  foreach(dep ${ARGN})
    if(TARGET kx_${dep})
      target_link_libraries(kx_${name} PUBLIC kx_${dep})
    endif()
  endforeach()
  if(name STREQUAL "core")
    target_link_libraries(kx_core PUBLIC ${CMAKE_DL_LIBS} pthread)
  endif()
  # Higher subsystems come first so that a static link resolves downwards.
  set(KX_ALL_SUBSYSTEMS kx_${name} ${KX_ALL_SUBSYSTEMS} PARENT_SCOPE)
endfunction()

# kx_subsystem_link_openssl(<name>): the subsystem's library links OpenSSL's
# TLS and crypto libraries, and so does everything that links it (the Python
# module included).  Debian's libssl-dev provides them (scripts/setup).
function(kx_subsystem_link_openssl name)
  if(TARGET kx_${name})
    find_package(OpenSSL REQUIRED COMPONENTS SSL Crypto)
    target_link_libraries(kx_${name} PUBLIC OpenSSL::SSL OpenSSL::Crypto)
  endif()
endfunction()

# kx_subsystem_link_libssh(<name>): the subsystem's library links libssh,
# and so does everything that links it.  Debian's libssh-dev provides it with
# a CMake package whose imported target is "ssh" (scripts/setup).
function(kx_subsystem_link_libssh name)
  if(TARGET kx_${name})
    find_package(libssh CONFIG REQUIRED)
    target_link_libraries(kx_${name} PUBLIC ssh)
  endif()
endfunction()

# kx_subsystem_tests(<name> <dir> <level>): tests/<dir>/*_test.cpp -> test_<name>.
# The executable links its subsystem and everything below it; the shared test
# main runs the library's start-up steps up to that subsystem.  CTest runs
# each program as one process (its cases share that process).
function(kx_subsystem_tests name dir level)
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*_test.cpp)
  if(NOT srcs OR NOT TARGET kx_${name})
    return()
  endif()
  add_executable(test_${name} ${srcs} ${PROJECT_SOURCE_DIR}/tests/common/TestMain.cpp)
  target_link_libraries(test_${name} PRIVATE kx_${name} GTest::gtest OpenSSL::Crypto)
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  target_compile_definitions(test_${name} PRIVATE KX_TEST_LEVEL=${level})
  # The test code itself (assertion macros, case tables) compiles three
  # times faster unoptimized under the sanitizers, and a third faster again
  # without UBSan's checks, which cost more there than they find; the
  # libraries it tests keep the build type's optimization and both
  # sanitizers.
  if(KX_SANITIZE)
    target_compile_options(test_${name} PRIVATE -O0 -fno-sanitize=undefined)
  endif()
  # Test sources share most of their headers (GoogleTest, the standard
  # library): twice the library's batch parses them half as often.
  if(KX_UNITY_BATCH GREATER 0)
    math(EXPR batch "${KX_UNITY_BATCH} * 2")
    set_target_properties(test_${name} PROPERTIES UNITY_BUILD_BATCH_SIZE ${batch})
  endif()
  # A long program runs as several CTest entries, each a share of its
  # cases (GoogleTest's sharding), so CTest can run the shares side by side:
  # most of their time is spent waiting on the test server.
  set(shards ${KX_TEST_SHARDS_${name}})
  if(shards AND shards GREATER 1)
    math(EXPR last "${shards} - 1")
    foreach(i RANGE ${last})
      add_test(NAME test_${name}_${i} COMMAND test_${name})
      set_tests_properties(test_${name}_${i} PROPERTIES
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}")
      kx_test_cost(test_${name}_${i} ${name})
    endforeach()
  else()
    add_test(NAME test_${name} COMMAND test_${name})
    kx_test_cost(test_${name} ${name})
  endif()
endfunction()

# kx_test_cost(<test> <program>): the CTest entry's COST from
# KX_TEST_COST_<program> (seconds of one entry, see CMakeLists.txt).  CTest
# starts the costliest first; a fresh build folder has no timings of its own
# yet, and in the order of declaration the longest programs would start last
# and run on alone at the end.
function(kx_test_cost test program)
  if(DEFINED KX_TEST_COST_${program})
    set_tests_properties(${test} PROPERTIES COST ${KX_TEST_COST_${program}})
  endif()
endfunction()
