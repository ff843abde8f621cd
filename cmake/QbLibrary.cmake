# qb_library(NAME [DEPS lib...] [PKG pkgconfig-module...])
# One library per folder: every .cpp below the folder is a source, so adding a
# file needs no edit here. A folder without sources yet becomes an interface
# library, so dependants can link it before its subsystem arrives.
function(qb_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PKG" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  # The stand-in Steam client library is a shared library of its own, built
  # by src/services/CMakeLists.txt.
  list(FILTER sources EXCLUDE REGEX "/steam/standin/")
  foreach(mod IN LISTS ARG_PKG)
    string(MAKE_C_IDENTIFIER "${mod}" id)
    if(NOT TARGET PkgConfig::${id})
      pkg_check_modules(${id} REQUIRED IMPORTED_TARGET GLOBAL ${mod})
    endif()
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    foreach(mod IN LISTS ARG_PKG)
      string(MAKE_C_IDENTIFIER "${mod}" id)
      target_link_libraries(${name} PUBLIC PkgConfig::${id})
    endforeach()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# qb_test(NAME SOURCES... DEPS lib...) : one GoogleTest executable, its cases
# registered with CTest one by one.
function(qb_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources} ${PROJECT_SOURCE_DIR}/tests/support/sanitizer_defaults.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    QB_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QB_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # The sanitizer settings every test needs are compiled in
  # (tests/support/sanitizer_defaults.cpp): a discovered test's ENVIRONMENT
  # property would keep only the first variable of a list.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
