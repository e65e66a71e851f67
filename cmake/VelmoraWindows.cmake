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

# Executables and DLLs side by side, so each program finds the DLLs it loads.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# Benchmarks and fuzzers are Linux-only.
set(VELMORA_BUILD_BENCH OFF CACHE BOOL "" FORCE)
set(VELMORA_BUILD_FUZZ OFF CACHE BOOL "" FORCE)
