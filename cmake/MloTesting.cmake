# GoogleTest built for the target from the sources Debian's googletest ships,
# and a helper that registers one test program with CTest.
set(MLO_GTEST_SRC /usr/src/googletest CACHE PATH "GoogleTest sources")
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${MLO_GTEST_SRC} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# GoogleTest's own sources are not ours to warn about.
foreach(t gtest gtest_main gmock gmock_main)
  if(TARGET ${t})
    target_compile_options(${t} PRIVATE -w)
  endif()
endforeach()

enable_testing()

# Seconds that a test which reached its own time limit has to end what it
# started, before CTest kills it.
set(MLO_CLEANUP_SECONDS 60)

# mlo_add_gtest(NAME SOURCES a.cpp b.cpp [LIBS x y] [TIMEOUT s] [LABELS l]
#               [ARGS extra program arguments])
# Every run gets a private copy of the Wine prefix (its own wineserver and
# display; see scripts/wine-run).
# Builds NAME.exe into build/bin and registers it as one CTest test, run
# through Wine with its own Xvfb display. Each test runs in its own working
# folder under build/testrun/NAME so concurrent tests never share files.
function(mlo_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ARGS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest gmock mlo_test_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(work ${CMAKE_BINARY_DIR}/testrun/${name})
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no ${T_ARGS} WORKING_DIRECTORY ${work})
  # The program's own time limit (scripts/wine-run) comes first, so that
  # wine-run still ends the prefix's processes; CTest's kill at its limit
  # would leave them running.
  math(EXPR ctest_timeout "${T_TIMEOUT} + ${MLO_CLEANUP_SECONDS}")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ctest_timeout}
    ENVIRONMENT "MLO_RUN_TIMEOUT=${T_TIMEOUT};MLO_BIN=${MLO_BIN};MLO_SOURCE=${CMAKE_SOURCE_DIR}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
