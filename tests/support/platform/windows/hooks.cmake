# Win32 test hooks on Windows: the stand-in's hook names served by the real system; other
# per-platform test helpers (file_size_limit.h) share the include folder.
add_library(velmora_win32_test_hooks STATIC ${CMAKE_CURRENT_LIST_DIR}/win32_test_hooks.cc)
target_include_directories(velmora_win32_test_hooks PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(velmora_win32_test_hooks PUBLIC GTest::gtest velmora_win32)
velmora_warnings(velmora_win32_test_hooks)
