// Plugin stand-ins: every registration function records one call, with its registrar, in call order.
#include <gtest/gtest.h>

#include "connectivity_windows_plugin.h"
#include "file_selector_windows.h"
#include "in_app_web_view_windows_plugin.h"
#include "pdf_viewer_windows_plugin.h"
#include "plugin_calls.h"
#include "secure_storage_windows_plugin.h"
#include "share_windows_plugin.h"
#include "url_launcher_windows.h"

namespace {

TEST(PluginStandinTest, EachCallIsRecordedInOrder) {
  // The record list is shared by the whole process, so calls left by other tests have to be
  // cleared first.
  plugin_calls::Clear();
  // Made-up, distinct, non-null handles, such as 0x1001 for 1. This test only compares them, so
  // they need not point to anything.
  auto registrar = [](int i) { return reinterpret_cast<TesseraDesktopPluginRegistrarRef>(0x1000 + i); };
  UrlLauncherWindowsRegisterWithRegistrar(registrar(1));
  ConnectivityWindowsPluginRegisterWithRegistrar(registrar(2));
  // A null registrar must be recorded too; this is the third call, index 2 in the check below.
  FileSelectorWindowsRegisterWithRegistrar(nullptr);
  InAppWebViewWindowsPluginCApiRegisterWithRegistrar(registrar(4));
  SecureStorageWindowsPluginRegisterWithRegistrar(registrar(5));
  ShareWindowsPluginCApiRegisterWithRegistrar(registrar(6));
  PdfViewerWindowsPluginRegisterWithRegistrar(registrar(7));
  const auto calls = plugin_calls::Registrations();
  const char* names[] = {"UrlLauncherWindowsRegisterWithRegistrar",
                         "ConnectivityWindowsPluginRegisterWithRegistrar",
                         "FileSelectorWindowsRegisterWithRegistrar",
                         "InAppWebViewWindowsPluginCApiRegisterWithRegistrar",
                         "SecureStorageWindowsPluginRegisterWithRegistrar",
                         "ShareWindowsPluginCApiRegisterWithRegistrar",
                         "PdfViewerWindowsPluginRegisterWithRegistrar"};
  // Fatal, because the loop indexes names by the number of calls and would run past its seven
  // entries.
  ASSERT_EQ(calls.size(), 7u);
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].function, names[i]);
    // Index i belongs to registrar(i + 1): i = 3 expects 0x1004.
    EXPECT_EQ(calls[i].registrar, i == 2 ? nullptr : registrar(static_cast<int>(i) + 1));
  }
  plugin_calls::Clear();
  EXPECT_TRUE(plugin_calls::Registrations().empty());
}

}  // namespace
