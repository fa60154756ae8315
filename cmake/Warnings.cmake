# Project-wide warning flags; VT_WERROR turns them into errors (CI does).
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
                    -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough)
if(VT_WERROR)
  add_compile_options(-Werror)
endif()

# vt_add_library(NAME DIR [LINK libs...]): a static library of every .cc in DIR.
function(vt_add_library name dir)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cc)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${ARG_LINK})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_LINK})
  endif()
endfunction()

# vt_add_test_suite(NAME DIR [LINK libs...]): one GoogleTest executable of every
# *_test.cc in DIR, each test registered with CTest on its own.
function(vt_add_test_suite name dir)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cc)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gtest GTest::gmock GTest::gtest_main)
  # VTSERVER_CONTROL set and empty: servers under test open no control
  # socket unless a test names one, so none touches the machine's.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "VT_BUILD_DIR=${PROJECT_BINARY_DIR};VTSERVER_CONTROL=")
endfunction()

# vt_core_warnings(targets...): the core libraries are also held to narrowing and
# shadowing checks; a conversion that may lose a value must be written out.
function(vt_core_warnings)
  foreach(target ${ARGN})
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      # clang's -Wconversion also takes in sign changes; gcc's, which the
      # code is held to, does not.
      target_compile_options(${target} PRIVATE -Wconversion -Wshadow
                             $<$<CXX_COMPILER_ID:Clang>:-Wno-sign-conversion>)
    endif()
  endforeach()
endfunction()
