# Windows (mingw-w64) build: host tools, runtime layout and the parts that stay Linux-only.

if(NOT CMAKE_CROSSCOMPILING_EMULATOR AND CMAKE_HOST_UNIX)
  message(FATAL_ERROR "Windows builds use cmake/windows-toolchain.cmake (preset 'windows')")
endif()

# flatc runs on the build machine; the target's FlatBuffers package has only the library.
if(NOT TARGET flatbuffers::flatc)
  find_program(VELMORA_HOST_FLATC flatc REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  add_executable(flatbuffers::flatc IMPORTED GLOBAL)
  set_target_properties(flatbuffers::flatc PROPERTIES IMPORTED_LOCATION ${VELMORA_HOST_FLATC})
endif()
# One static FlatBuffers library serves both names used on Linux.
if(NOT TARGET flatbuffers::flatbuffers_shared)
  add_library(flatbuffers::flatbuffers_shared INTERFACE IMPORTED GLOBAL)
  target_link_libraries(flatbuffers::flatbuffers_shared INTERFACE flatbuffers::flatbuffers)
endif()

# nlohmann-json is header-only and has no Windows package: the build machine's headers are
# copied into the build folder (its /usr/include cannot go on the target's include path).
if(NOT TARGET nlohmann_json::nlohmann_json)
  find_path(VELMORA_HOST_NLOHMANN_JSON nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  file(COPY ${VELMORA_HOST_NLOHMANN_JSON}/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/host-headers)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE
                             ${CMAKE_BINARY_DIR}/host-headers)
endif()

# Executables and DLLs side by side, so each program finds the DLLs it loads.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The identity emulator built for the build machine (scripts/windows-test.sh passes it): the main
# job and the auth suites under Wine reach it on loopback.
set(VELMORA_HOST_EMULATOR "" CACHE FILEPATH "identity-emulator built for the build machine")

# Benchmarks and fuzzers are Linux-only.
set(VELMORA_BUILD_BENCH OFF CACHE BOOL "" FORCE)
set(VELMORA_BUILD_FUZZ OFF CACHE BOOL "" FORCE)

# DLLs are named as on Windows: tessera_windows.dll, not libtessera_windows.dll.
set(CMAKE_SHARED_LIBRARY_PREFIX "")

# The mingw-w64 runtime and zlib DLLs the binaries load, copied next to them so the bin folder
# runs on its own (under Wine or on Windows).
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll zlib1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${dll_path}")
    find_file(dll_path_${dll} ${dll} PATHS /usr/${VELMORA_MINGW_TRIPLE}/lib NO_CACHE REQUIRED)
    set(dll_path ${dll_path_${dll}})
  endif()
  file(COPY ${dll_path} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endforeach()

# Resource scripts (manifest, icons, version block) are compiled with the toolchain's windres
# when an .rc file is listed among a target's sources.
enable_language(RC)

# The C99 printf family (%zu and friends), as the components use on Linux.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)
# The SDK's generic names (IDC_ARROW and friends) take their wide forms, as in any Unicode program.
add_compile_definitions(UNICODE _UNICODE)
