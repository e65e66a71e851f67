# Win32 test hooks on Linux: the stand-in's own; other per-platform test helpers
# (file_size_limit.h) share the include folder.
add_library(velmora_win32_test_hooks INTERFACE)
target_include_directories(velmora_win32_test_hooks INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(velmora_win32_test_hooks INTERFACE velmora_win32)
