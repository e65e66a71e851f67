// The system browser through the shell, with the COM apartment the shell wants.
#include "nimbus/net/system_browser.h"

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
// clang-format on

#include "nimbus/log/log.h"
#include "nimbus/util/utf.h"

namespace nimbus::net {

bool OpenInSystemBrowser(const std::string& utf8_url) {
  std::string error;
  const std::wstring url = Utf8ToNative(utf8_url, &error);
  // The conversion replaces bad bytes; an address that does not come back unchanged was not UTF-8.
  if (url.empty() || NativeToUtf8(url, &error) != utf8_url) return false;
  // The shell may hand the address to COM components; a thread that already has an apartment
  // of the other kind keeps it (RPC_E_CHANGED_MODE) and must not be uninitialised by us.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const HINSTANCE result = ::ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  if (com == S_OK || com == S_FALSE) ::CoUninitialize();
  const INT_PTR code = reinterpret_cast<INT_PTR>(result);
  if (code <= 32) {
    LogError("Opening the system browser failed (ShellExecuteW returned %d)", static_cast<int>(code));
    return false;
  }
  return true;
}

}  // namespace nimbus::net
