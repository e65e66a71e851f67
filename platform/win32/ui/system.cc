// Win32 stand-in: monitors, modules, icons and cursors, the registry, DWM attributes and COM.
#include <algorithm>
#include <climits>
#include <cstring>
#include <cwctype>
#include <map>
#include <mutex>
#include <string>
#include <variant>

#include <dwmapi.h>
#include <objbase.h>
#include <shellscalingapi.h>

#include "platform/win32/ui/ui_state.h"
#include "win32_ui_testing.h"

using win32_stub::internal::NewHandle;
using win32_stub::internal::Ui;

namespace {

// Simulates the system services around a window: monitors and their DPI, module loading, icons and
// cursors, the registry, DWM attributes and COM initialization. The first group lives in
// SystemState behind its own mutex, DWM attributes are stored with the windows under the Ui()
// mutex, and COM state is per thread and needs no lock. A DPI query for a window goes from its
// rectangle to the monitor at its center and then to that monitor's value. The ForTesting
// functions set up or read back the same state.
struct Monitor {
  RECT area;
  UINT dpi;
};

struct SystemState {
  std::mutex mu;
  std::vector<std::pair<HMONITOR, Monitor>> monitors;  // first is primary
  HMONITOR primary = nullptr;
  bool user32_available = true;
  // Successful LoadLibraryA calls not yet matched by FreeLibrary.
  int loaded_libraries = 0;
  std::vector<HWND> scaled_windows;
  // Maps handles back to ids; icon_by_id is the reverse. LoadIconW fills both together, so they
  // must stay in step.
  std::map<HICON, int> icons;
  std::map<int, HICON> icon_by_id;
  std::map<int, HCURSOR> cursors;
  using Value = std::variant<DWORD, std::wstring>;
  std::map<std::wstring, Value> registry;  // "hkey\subkey\value", lower case
};

const HMODULE kExecutable = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x400000));
const HMODULE kUser32 = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x7ff00000));

// The caller holds s.mu, except System() while it builds the state, which no other thread can see
// yet. The primary gets a new handle, so handles from before a reset no longer match a monitor.
void ResetMonitorsLocked(SystemState& s) {
  s.monitors.clear();
  s.primary = NewHandle<HMONITOR>();
  s.monitors.push_back({s.primary, Monitor{RECT{0, 0, 1920, 1080}, 96}});
}

SystemState& System() {
  static SystemState* const state = [] {
    auto* s = new SystemState();
    ResetMonitorsLocked(*s);
    return s;
  }();
  return *state;
}

// Zero means the point is inside. Right and bottom are exclusive, hence the + 1: with right at
// 1920, x = 1919 gives 0 and x = 1920 gives 1.
long long DistanceSquared(const RECT& r, POINT p) {
  const long long dx = p.x < r.left ? r.left - p.x : (p.x >= r.right ? p.x - r.right + 1 : 0);
  const long long dy = p.y < r.top ? r.top - p.y : (p.y >= r.bottom ? p.y - r.bottom + 1 : 0);
  return dx * dx + dy * dy;
}

std::wstring Lower(std::wstring s) {
  for (auto& c : s) {
    // Folds ASCII only, so registry names that differ in the case of other letters stay distinct.
    if (c < 128) c = static_cast<wchar_t>(std::towlower(c));
  }
  return s;
}

// A null sub key or value name acts like an empty one. Key 16 with Soft and X becomes 16\soft\x.
// Setters and RegGetValueW both build keys here, which is what makes lookups ignore ASCII case.
std::wstring RegistryKey(HKEY key, const wchar_t* sub_key, const wchar_t* value) {
  return Lower(std::to_wstring(reinterpret_cast<std::uintptr_t>(key)) + L"\\" + (sub_key ? sub_key : L"") + L"\\" +
               (value ? value : L""));
}

}  // namespace

HMONITOR WINAPI MonitorFromPoint(POINT point, DWORD flags) {
  auto& s = System();
  std::lock_guard lock(s.mu);
  HMONITOR best = nullptr;
  long long best_distance = LLONG_MAX;
  for (auto& [handle, m] : s.monitors) {
    const long long d = DistanceSquared(m.area, point);
    // A monitor containing the point wins whatever the flags say; where areas overlap, the one
    // added first is taken.
    if (d == 0) return handle;
    // The strict comparison leaves a tie with the earlier monitor.
    if (d < best_distance) {
      best_distance = d;
      best = handle;
    }
  }
  if (flags == MONITOR_DEFAULTTONEAREST) return best;
  if (flags == MONITOR_DEFAULTTOPRIMARY) return s.primary;
  return nullptr;
}

HMONITOR WINAPI MonitorFromWindow(HWND window, DWORD flags) {
  RECT r{};
  if (!GetWindowRect(window, &r)) return flags == MONITOR_DEFAULTTONULL ? nullptr : System().primary;
  // The center decides, so a window across two monitors belongs to just one. Corners (100, 50) and
  // (300, 150) give the point (200, 100).
  return MonitorFromPoint(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}, flags);
}

// Zero stands for an unknown window. Asking for the nearest monitor means a window placed off
// every screen still gets a DPI.
UINT WINAPI GetDpiForWindow(HWND window) {
  if (!IsWindow(window)) return 0;
  UINT dpi_x = 0;
  UINT dpi_y = 0;
  return GetDpiForMonitor(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y) == 0
             ? dpi_x
             : 0;
}

// The DPI type is ignored and both axes get the same value. On failure the outputs are left
// untouched.
HRESULT WINAPI GetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE, UINT* dpi_x, UINT* dpi_y) {
  if (dpi_x == nullptr || dpi_y == nullptr) return static_cast<HRESULT>(0x80070057u);
  auto& s = System();
  std::lock_guard lock(s.mu);
  for (auto& [handle, m] : s.monitors) {
    if (handle == monitor) {
      *dpi_x = *dpi_y = m.dpi;
      return 0;
    }
  }
  return static_cast<HRESULT>(0x80070057u);
}

// Just the executable can be looked up, through a null name. Its handle is the one LoadIconW
// accepts for application icons.
HMODULE WINAPI GetModuleHandleW(LPCWSTR module_name) { return module_name == nullptr ? kExecutable : nullptr; }

HMODULE WINAPI LoadLibraryA(LPCSTR file_name) {
  if (file_name == nullptr) return nullptr;
  std::string name(file_name);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  auto& s = System();
  std::lock_guard lock(s.mu);
  // The whole name must match after lower-casing: USER32.DLL loads, while a name with a path or
  // without the extension does not.
  if (name != "user32.dll" || !s.user32_available) return nullptr;
  ++s.loaded_libraries;
  return kUser32;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR proc_name) {
  if (module != kUser32 || proc_name == nullptr) return nullptr;
  if (std::strcmp(proc_name, "EnableNonClientDpiScaling") == 0) {
    // Through void*, as callers cast the entry back to its real type.
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&EnableNonClientDpiScaling));
  }
  return nullptr;
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  auto& s = System();
  std::lock_guard lock(s.mu);
  // Refusing at zero keeps the count from going negative.
  if (module != kUser32 || s.loaded_libraries == 0) return FALSE;
  --s.loaded_libraries;
  return TRUE;
}

BOOL WINAPI EnableNonClientDpiScaling(HWND window) {
  if (!IsWindow(window)) return FALSE;
  auto& s = System();
  std::lock_guard lock(s.mu);
  // Repeated calls for a window are recorded again, so the list shows calls rather than distinct
  // windows.
  s.scaled_windows.push_back(window);
  return TRUE;
}

HICON WINAPI LoadIconW(HINSTANCE instance, LPCWSTR name) {
  if (name == nullptr || !IS_INTRESOURCE(name)) return nullptr;
  if (instance != nullptr && instance != kExecutable) return nullptr;
  // Integer resource ids fit in 16 bits, so adding 0x10000 keeps system icons apart from
  // application icons with the same number: 32512 becomes 98048 without an instance.
  const int id = static_cast<int>(reinterpret_cast<std::uintptr_t>(name)) + (instance == nullptr ? 0x10000 : 0);
  auto& s = System();
  std::lock_guard lock(s.mu);
  // The lookup inserts a null entry on first use, which is then filled. Later loads of the same id
  // return the same handle.
  auto& icon = s.icon_by_id[id];
  if (icon == nullptr) {
    icon = NewHandle<HICON>();
    s.icons[icon] = id;
  }
  return icon;
}

HCURSOR WINAPI LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  // Only the system cursors exist.
  if (instance != nullptr || name == nullptr || !IS_INTRESOURCE(name)) return nullptr;
  const int id = static_cast<int>(reinterpret_cast<std::uintptr_t>(name));
  if (id < 32512 || id > 32651) return nullptr;
  auto& s = System();
  std::lock_guard lock(s.mu);
  auto& cursor = s.cursors[id];
  if (cursor == nullptr) cursor = NewHandle<HCURSOR>();
  return cursor;
}

// Checks run in a fixed order: existence, type filter, size, then data. The type and needed size
// are therefore already reported when the buffer turns out too small, and a null data pointer
// makes the call a pure size query.
LSTATUS WINAPI RegGetValueW(HKEY key, LPCWSTR sub_key, LPCWSTR value, DWORD flags, DWORD* type, void* data,
                            DWORD* data_size) {
  if (data != nullptr && data_size == nullptr) return ERROR_INVALID_PARAMETER;
  auto& s = System();
  std::lock_guard lock(s.mu);
  auto it = s.registry.find(RegistryKey(key, sub_key, value));
  if (it == s.registry.end()) return ERROR_FILE_NOT_FOUND;
  if (const DWORD* dword = std::get_if<DWORD>(&it->second)) {
    if ((flags & RRF_RT_REG_DWORD) == 0) return ERROR_UNSUPPORTED_TYPE;
    if (type != nullptr) *type = REG_DWORD;
    if (data_size == nullptr) return ERROR_SUCCESS;
    // Saves the caller's capacity before the same variable is overwritten with the needed size.
    const DWORD have = *data_size;
    *data_size = sizeof(DWORD);
    if (data == nullptr) return ERROR_SUCCESS;
    if (have < sizeof(DWORD)) return ERROR_MORE_DATA;
    std::memcpy(data, dword, sizeof(DWORD));
    return ERROR_SUCCESS;
  }
  const auto& text = std::get<std::wstring>(it->second);
  if ((flags & RRF_RT_REG_SZ) == 0) return ERROR_UNSUPPORTED_TYPE;
  if (type != nullptr) *type = REG_SZ;
  if (data_size == nullptr) return ERROR_SUCCESS;
  // Sizes are in bytes and include the terminator: dark needs 5 * sizeof(wchar_t).
  const DWORD need = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  const DWORD have = *data_size;
  *data_size = need;
  if (data == nullptr) return ERROR_SUCCESS;
  if (have < need) return ERROR_MORE_DATA;
  std::memcpy(data, text.c_str(), need);
  return ERROR_SUCCESS;
}

HRESULT WINAPI DwmSetWindowAttribute(HWND window, DWORD attribute, LPCVOID value, DWORD value_size) {
  constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057u);
  if (value == nullptr || value_size > 64) return kInvalidArg;
  auto& ui = Ui();
  std::lock_guard lock(ui.mu);
  auto it = ui.windows.find(window);
  if (it == ui.windows.end()) return kInvalidArg;
  const auto* bytes = static_cast<const std::uint8_t*>(value);
  it->second.dwm[attribute].assign(bytes, bytes + value_size);
  // Counts successful calls, including ones that store the same bytes again.
  ++it->second.dwm_sets[attribute];
  return 0;
}

namespace {

struct ComThreadState {
  int count = 0;
  DWORD mode = 0;
};
thread_local ComThreadState com_state;

}  // namespace

HRESULT WINAPI CoInitializeEx(LPVOID, DWORD co_init) {
  const DWORD mode = co_init & COINIT_APARTMENTTHREADED;
  // A refused mode change leaves the count alone, so it must not be paired with CoUninitialize.
  if (com_state.count > 0 && com_state.mode != mode) return RPC_E_CHANGED_MODE;
  com_state.mode = mode;
  // The first call on a thread returns 0 and nested ones S_FALSE. Both raise the count and need
  // their own CoUninitialize.
  return com_state.count++ == 0 ? 0 : S_FALSE;
}

void WINAPI CoUninitialize() {
  // Once the count is back at zero, the thread may initialize again in the other mode.
  if (com_state.count > 0) --com_state.count;
}

namespace win32_stub {

// The new monitor goes to the end of the list and never becomes primary.
HMONITOR AddMonitorForTesting(RECT area, UINT dpi) {
  auto& s = System();
  std::lock_guard lock(s.mu);
  HMONITOR handle = NewHandle<HMONITOR>();
  s.monitors.push_back({handle, Monitor{area, dpi}});
  return handle;
}

void SetMonitorDpiForTesting(HMONITOR monitor, UINT dpi) {
  auto& s = System();
  std::lock_guard lock(s.mu);
  for (auto& [handle, m] : s.monitors) {
    if (handle == monitor) m.dpi = dpi;
  }
}

void ResetMonitorsForTesting() {
  auto& s = System();
  std::lock_guard lock(s.mu);
  ResetMonitorsLocked(s);
}

// Affects later loads only; a handle already given out keeps working.
void SetUser32AvailableForTesting(bool available) {
  std::lock_guard lock(System().mu);
  System().user32_available = available;
}

std::vector<HWND> NonClientDpiScaledWindowsForTesting() {
  std::lock_guard lock(System().mu);
  return System().scaled_windows;
}

int LoadedLibraryCountForTesting() {
  std::lock_guard lock(System().mu);
  return System().loaded_libraries;
}

int IconResourceIdForTesting(HICON icon) {
  std::lock_guard lock(System().mu);
  auto it = System().icons.find(icon);
  // Ids from 0x10000 up mark system icons, which have no application resource id and report 0 like
  // unknown handles.
  return it != System().icons.end() && it->second < 0x10000 ? it->second : 0;
}

void SetRegistryDwordForTesting(HKEY key, const wchar_t* sub_key, const wchar_t* value, DWORD data) {
  std::lock_guard lock(System().mu);
  // Replaces an existing value along with its type, so a string can become a DWORD.
  System().registry[RegistryKey(key, sub_key, value)] = data;
}

void SetRegistryStringForTesting(HKEY key, const wchar_t* sub_key, const wchar_t* value, const wchar_t* data) {
  std::lock_guard lock(System().mu);
  System().registry[RegistryKey(key, sub_key, value)] = std::wstring(data != nullptr ? data : L"");
}

void ClearRegistryForTesting() {
  std::lock_guard lock(System().mu);
  System().registry.clear();
}

std::optional<DWORD> GetDwmAttributeForTesting(HWND window, DWORD attribute) {
  std::lock_guard lock(Ui().mu);
  auto it = Ui().windows.find(window);
  if (it == Ui().windows.end()) return std::nullopt;
  auto value = it->second.dwm.find(attribute);
  // A value of another size than a DWORD is reported as absent rather than cut or padded.
  if (value == it->second.dwm.end() || value->second.size() != sizeof(DWORD)) return std::nullopt;
  DWORD out;
  std::memcpy(&out, value->second.data(), sizeof out);
  return out;
}

int DwmAttributeSetCountForTesting(HWND window, DWORD attribute) {
  std::lock_guard lock(Ui().mu);
  auto it = Ui().windows.find(window);
  if (it == Ui().windows.end()) return 0;
  auto count = it->second.dwm_sets.find(attribute);
  return count != it->second.dwm_sets.end() ? count->second : 0;
}

// Covers the calling thread alone.
int ComInitCountForTesting() { return com_state.count; }

}  // namespace win32_stub
