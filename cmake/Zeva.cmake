# Shared build helpers.

set(ZEVA_WARNINGS -Wall -Wextra -Wformat=2 -Wformat-security -Wno-unused-parameter)
if(ZEVA_WERROR)
  list(APPEND ZEVA_WARNINGS -Werror)
endif()

if(ZEVA_SANITIZE STREQUAL "asan")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ZEVA_SANITIZE STREQUAL "tsan")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# zeva_library(<target> [DEPS <targets...>] [SOURCES <extra...>])
# One static library of every .cpp file in the calling folder (not its subfolders).
function(zeva_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(APPEND srcs ${ARG_SOURCES})
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${ZEVA_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# zeva_test(<name> LABELS <labels...> SOURCES <files...> LIBS <targets...> [TIMEOUT s] [SKIP_REGEX re])
# One GoogleTest program; each test case becomes a CTest test with the given labels. A test whose
# output matches SKIP_REGEX counts as skipped rather than passed.
function(zeva_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;SKIP_REGEX" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(${name} PRIVATE ${ZEVA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zeva_test_support GTest::gmock_main Threads::Threads)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(skip)
  if(ARG_SKIP_REGEX)
    set(skip SKIP_REGULAR_EXPRESSION "${ARG_SKIP_REGEX}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
               # One variable per property: the discovery script splits a value at ";", which
               # would cut a list of variables after its first.
               ENVIRONMENT "ZEVA_BIN_DIR=${ZEVA_BIN_DIR}"
               ENVIRONMENT_MODIFICATION "QT_QPA_PLATFORM=set:offscreen" ${skip})
endfunction()

# Copies a folder into the build tree, again whenever a file in it changes.
function(zeva_copy_tree src dst)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${src} ${src}/*)
  # A "*.in" file is a template its folder's build fills in (configure_file), not copied as is.
  list(FILTER files EXCLUDE REGEX "\\.in$")
  foreach(f ${files})
    configure_file(${src}/${f} ${dst}/${f} COPYONLY)
  endforeach()
endfunction()
