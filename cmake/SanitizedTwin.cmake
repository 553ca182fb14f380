# The sanitized twin: with VEILBOX_SANITIZED_TWIN, each library of the
# engine and the CLI is built a second time with AddressSanitizer and
# UndefinedBehaviorSanitizer (suffix _asan), and each test program of theirs
# is linked a second time against those, from the same test objects: the
# test files are compiled once for both, and one build and one ctest run
# cover the program as shipped and under the sanitizers. The twins' tests
# are named "Sanitized.<test>".
#
# The test files were always compiled without the sanitizers' checks (the
# code under test carries them), so sharing their objects loses nothing.

# veilbox_sanitized builds the twins alone.
if(VEILBOX_SANITIZED_TWIN)
  add_custom_target(veilbox_sanitized)
endif()

set(VEILBOX_TWIN_FLAGS -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
# The twins keep their assertions and line tables, and are optimised only as
# far as keeps reports readable, whatever the build type.
set(VEILBOX_TWIN_COMPILE_FLAGS ${VEILBOX_TWIN_FLAGS} -O1 -g1 -UNDEBUG)

# The name of target's twin when it has one, else target itself.
function(veilbox_twin_name out target)
  if(TARGET ${target}_asan)
    set(${out} ${target}_asan PARENT_SCOPE)
  else()
    set(${out} ${target} PARENT_SCOPE)
  endif()
endfunction()

# A list with every target that has a twin replaced by its twin, inside
# $<TARGET_OBJECTS:...> too.
function(veilbox_twin_list out)
  set(result)
  foreach(item ${ARGN})
    if(item MATCHES "^\\$<TARGET_OBJECTS:([^>]+)>$")
      veilbox_twin_name(name ${CMAKE_MATCH_1})
      list(APPEND result "$<TARGET_OBJECTS:${name}>")
    elseif(item MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
      veilbox_twin_name(name ${CMAKE_MATCH_1})
      list(APPEND result "$<LINK_ONLY:${name}>")
    elseif(TARGET ${item})
      veilbox_twin_name(name ${item})
      list(APPEND result ${name})
    else()
      list(APPEND result ${item})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Copies a property from target to its twin, twinning the targets it names.
function(veilbox_twin_property target twin property)
  get_target_property(value ${target} ${property})
  if(value)
    veilbox_twin_list(value ${value})
    if(property STREQUAL "MANUALLY_ADDED_DEPENDENCIES")
      add_dependencies(${twin} ${value})
    else()
      set_property(TARGET ${twin} PROPERTY ${property} "${value}")
    endif()
  endif()
endfunction()

# The twin of a library (its sources compiled again with the sanitizers).
# Call it in the library's own directory, after the library is complete and
# after the twins of the libraries it links.
function(veilbox_twin_library target)
  if(NOT VEILBOX_SANITIZED_TWIN)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  get_target_property(sources ${target} SOURCES)
  veilbox_twin_list(sources ${sources})
  set(twin ${target}_asan)
  if(type STREQUAL "OBJECT_LIBRARY")
    add_library(${twin} OBJECT ${sources})
  elseif(type STREQUAL "STATIC_LIBRARY")
    add_library(${twin} STATIC ${sources})
  else()
    message(FATAL_ERROR "no twin for ${target} of type ${type}")
  endif()
  foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES COMPILE_DEFINITIONS
                   INTERFACE_COMPILE_DEFINITIONS COMPILE_OPTIONS LINK_LIBRARIES INTERFACE_LINK_LIBRARIES
                   POSITION_INDEPENDENT_CODE UNITY_BUILD UNITY_BUILD_BATCH_SIZE MANUALLY_ADDED_DEPENDENCIES)
    veilbox_twin_property(${target} ${twin} ${property})
  endforeach()
  target_compile_options(${twin} PRIVATE ${VEILBOX_TWIN_COMPILE_FLAGS})
  target_link_options(${twin} INTERFACE ${VEILBOX_TWIN_FLAGS})
  add_dependencies(veilbox_sanitized ${twin})
endfunction()

# The twin of a program: the same objects linked against the twins.
function(veilbox_twin_program target)
  if(NOT VEILBOX_SANITIZED_TWIN)
    return()
  endif()
  set(twin ${target}_asan)
  add_executable(${twin} $<TARGET_OBJECTS:${target}>)
  foreach(property LINK_LIBRARIES LINK_OPTIONS MANUALLY_ADDED_DEPENDENCIES)
    veilbox_twin_property(${target} ${twin} ${property})
  endforeach()
  target_link_options(${twin} PRIVATE ${VEILBOX_TWIN_FLAGS})
  add_dependencies(veilbox_sanitized ${twin})
endfunction()

# The twin of a GoogleTest program, its tests registered as
# Sanitized.<test>. ENVIRONMENT: one NAME=VALUE the twin's tests run with.
function(veilbox_twin_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "ENVIRONMENT" "")
  if(NOT VEILBOX_SANITIZED_TWIN)
    return()
  endif()
  veilbox_twin_program(${target})
  if(arg_ENVIRONMENT)
    gtest_discover_tests(${target}_asan TEST_PREFIX "Sanitized." DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
  else()
    gtest_discover_tests(${target}_asan TEST_PREFIX "Sanitized." DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
