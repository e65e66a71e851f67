// UI application stand-in: the host's pages open through the Win32 stand-in's ShellExecuteW.
#include <windows.h>

#include <string>
#include <utility>

#include "system_browser_player.h"
#include <shellapi.h>

namespace tessera_standin {
namespace {

constexpr INT_PTR kOpened = 42;       // ShellExecuteW's success: above 32
constexpr INT_PTR kAccessDenied = 5;  // SE_ERR_ACCESSDENIED

std::string Utf8(const std::wstring& wide) {
  // The first call only measures; the second fills a string of exactly that size.
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                       nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

bool HookSystemBrowser(std::function<bool(const std::string& url)> open, std::string* /*why*/) {
  if (!open) {
    win32_stub::SetShellExecuteHandlerForTesting(nullptr);
    return true;
  }
  win32_stub::SetShellExecuteHandlerForTesting(
      [open = std::move(open)](const std::wstring& verb, const std::wstring& file) -> INT_PTR {
        // Other verbs count as opened without reaching the callback.
        if (verb != L"open") return kOpened;
        const std::string url = Utf8(file);
        // A URL that converts to nothing is refused without asking the callback.
        return !url.empty() && open(url) ? kOpened : kAccessDenied;
      });
  return true;
}

}  // namespace tessera_standin
