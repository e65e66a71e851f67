# Shared build helpers: warnings, sanitizers and the one-line target declarations.

if(VELMORA_SANITIZE)
  add_compile_options(-fsanitize=${VELMORA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${VELMORA_SANITIZE})
endif()

# Warnings as errors apply to our own targets only; system headers stay quiet.
function(velmora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  # Clang checks the lock annotations (nimbus/sched/thread_annotations.h); others lack them.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety)
  endif()
  if(VELMORA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# velmora_library(name [SHARED] SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# Headers are included from the repository root: #include "nimbus/log/log.h".
function(velmora_library name)
  cmake_parse_arguments(ARG "SHARED" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SHARED)
    add_library(${name} SHARED ${ARG_SOURCES})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  velmora_warnings(${name})
endfunction()

# velmora_test(name LABELS ... SOURCES ... DEPS ... [WINDOWS_SERIAL] [EMULATOR]
#              [WINDOWS_SKIP <test-name regex> <reason> [<regex> <reason>]...])
# One gtest binary per subsystem; each test case becomes one CTest test. Win32 test hooks
# (win32_test_hooks.h) are available to every suite. EMULATOR links the emulator client
# (tests/support/emulator_client.h); under Wine each test program run then gets a fresh identity
# emulator of its own (the build machine's, VELMORA_HOST_EMULATOR), named in its environment,
# and on Linux the client starts one in the test's process. In the Windows build (run under Wine):
# WINDOWS_SERIAL keeps the suite's tests from running at the same time as any other such
# test (they change per-user system state through the hooks); WINDOWS_SKIP disables the matching tests,
# which get the label "skipped_on_windows", with the reason kept in the generated script.
function(velmora_test name)
  cmake_parse_arguments(ARG "WINDOWS_SERIAL;EMULATOR" "" "SOURCES;DEPS;LABELS;WINDOWS_SKIP" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} velmora_win32_test_hooks GTest::gmock
                        GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  velmora_warnings(${name})
  if(ARG_EMULATOR)
    target_link_libraries(${name} PRIVATE velmora_emulator_client)
    if(WIN32)
      if(VELMORA_HOST_EMULATOR)
        set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
          bash ${PROJECT_SOURCE_DIR}/tests/support/with_emulator.sh ${VELMORA_HOST_EMULATOR}
          ${CMAKE_CROSSCOMPILING_EMULATOR})
      else()
        list(APPEND ARG_WINDOWS_SKIP ".*" "VELMORA_HOST_EMULATOR names no identity emulator")
      endif()
    endif()
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_LIST ${name}_TESTS
    DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
  # Labels are set afterwards: a list inside PROPERTIES would split into key/value pairs.
  set(labels_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${labels_script}"
       "set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\n")
  if(WIN32 AND ARG_WINDOWS_SERIAL)
    file(APPEND "${labels_script}"
         "set_tests_properties(\${${name}_TESTS} PROPERTIES RESOURCE_LOCK win32_user_state)\n")
  endif()
  while(WIN32 AND ARG_WINDOWS_SKIP)
    list(POP_FRONT ARG_WINDOWS_SKIP skip_regex skip_reason)
    file(APPEND "${labels_script}"
         "# Skipped on Windows: ${skip_reason}\n"
         "foreach(t IN LISTS ${name}_TESTS)\n"
         "  if(t MATCHES \"${skip_regex}\")\n"
         "    set_tests_properties(\${t} PROPERTIES DISABLED TRUE\n"
         "      LABELS \"${ARG_LABELS};skipped_on_windows\")\n"
         "  endif()\n"
         "endforeach()\n")
  endwhile()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_script}")
endfunction()

# velmora_skipped_on_windows(name reason): a suite that is not built for Windows shows in the
# Windows test run as one disabled test, labelled "skipped_on_windows", with the reason.
function(velmora_skipped_on_windows name reason)
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "${reason}")
  set_tests_properties(${name} PROPERTIES DISABLED TRUE LABELS skipped_on_windows)
endfunction()

# velmora_bench(name SOURCES ... DEPS ...)
function(velmora_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  velmora_warnings(${name})
endfunction()

# velmora_fuzzer(name SOURCES ... DEPS ...): a libFuzzer target (clang only).
function(velmora_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  velmora_warnings(${name})
endfunction()
