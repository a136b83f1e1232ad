# Helpers shared by the subsystem folders.

# kestrel_library(NAME [DEPS ...]): one static library from every .cpp of the folder.
function(kestrel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# kestrel_program(NAME SOURCES ... DEPS ...): a deliverable in <build>/Kestrel.
function(kestrel_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KESTREL_OUT_DIR})
endfunction()

# kestrel_gtest(NAME [QT] DEPS ...): one GoogleTest binary from every *_test.cpp of the folder,
# registered with ctest. Tests get a private registry and scratch area. QT gives the binary a
# main() that owns a QApplication (QApplication::instance() is then always there).
function(kestrel_gtest name)
  cmake_parse_arguments(ARG "QT" "" "DEPS;SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(ARG_QT)
    add_executable(${name} ${srcs} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/qt_test_main.cpp)
    target_link_libraries(${name} PRIVATE Qt6::Widgets Qt6::Test)
  else()
    add_executable(${name} ${srcs} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} kestrel_testsupport GTest::gtest GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KESTREL_TEST_OUT_DIR})
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KESTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR};KESTREL_BUILD_DIR=${CMAKE_BINARY_DIR};KESTREL_SHARED_DIR=${CMAKE_SOURCE_DIR}/../shared"
    TIMEOUT 600)
endfunction()

# kestrel_shared_library(NAME SOURCES ... DEPS ...): a loadable library lib<NAME>.so in
# <build>/Kestrel that exports only what its sources mark visible; the static libraries linked
# into it stay private, so two such libraries in one process never share state by accident.
function(kestrel_shared_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL -Wl,--as-needed)
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${KESTREL_OUT_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# kestrel_screenshot_test(NAME PROGRAM OUT_PNG [ARGS...]): a ctest that runs PROGRAM (a target or
# a path) in a real window under xvfb-run, with a private registry and XDG folders, and saves a
# picture of the screen to OUT_PNG (relative names land in <build>/screenshots/).
function(kestrel_screenshot_test name program out)
  if(TARGET ${program})
    set(program $<TARGET_FILE:${program}>)
  endif()
  if(NOT IS_ABSOLUTE ${out})
    set(out ${CMAKE_BINARY_DIR}/screenshots/${out})
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/tools/screenshot.sh $<TARGET_FILE:kshot> ${out} ${program} ${ARGN})
  set_tests_properties(${name} PROPERTIES TIMEOUT 120 LABELS screenshot)
endfunction()
