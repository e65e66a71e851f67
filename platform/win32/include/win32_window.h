// Win32 stand-in: window classes, windows, the message queue, monitors, icons, cursors, modules.
#pragma once

#include "win32_types.h"

struct HMENU__ {
  int unused;
};
using HMENU = HMENU__*;
using ATOM = WORD;
using LPRECT = RECT*;
using FARPROC = INT_PTR (*)();

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

struct WNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
};

struct CREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
using LPMSG = MSG*;

#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)
#define LOWORD(l) (static_cast<WORD>(static_cast<ULONG_PTR>(l) & 0xffff))
#define HIWORD(l) (static_cast<WORD>((static_cast<ULONG_PTR>(l) >> 16) & 0xffff))
#define MAKELPARAM(l, h) \
  (static_cast<LPARAM>(static_cast<DWORD>(static_cast<WORD>(l) | (static_cast<DWORD>(static_cast<WORD>(h)) << 16))))

#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDI_APPLICATION MAKEINTRESOURCEW(32512)

#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002

#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_OVERLAPPEDWINDOW 0x00CF0000L
#define CW_USEDEFAULT (static_cast<int>(0x80000000))

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_FONTCHANGE 0x001D
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_DPICHANGED 0x02E0
#define WM_DWMCOLORIZATIONCOLORCHANGED 0x0320
#define WM_USER 0x0400
#define WM_APP 0x8000

#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define SIZE_RESTORED 0

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5

#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOACTIVATE 0x0010

#define GWLP_WNDPROC (-4)
#define GWL_STYLE (-16)
#define GWLP_USERDATA (-21)

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

#define QS_ALLINPUT 0x04FF
#define MWMO_INPUTAVAILABLE 0x0004

// The parent that makes a window message-only: hidden, no parent, not top-level; it only
// receives messages (posted or sent).
#define HWND_MESSAGE (reinterpret_cast<HWND>(static_cast<LONG_PTR>(-3)))

#define MONITOR_DEFAULTTONULL 0x00000000
#define MONITOR_DEFAULTTOPRIMARY 0x00000001
#define MONITOR_DEFAULTTONEAREST 0x00000002

// ---- Classes and windows ----
// Calls run the window procedure on the calling thread; the stand-in assumes one UI thread.
// Windowing calls do not set the last error. Handles are never reused within a process.

// Class names compare exactly. Fails (0) for a name already registered or a null procedure.
ATOM WINAPI RegisterClassW(const WNDCLASSW* window_class);
// Fails while a window of the class exists, or for an unknown name.
BOOL WINAPI UnregisterClassW(LPCWSTR class_name, HINSTANCE instance);

// Sends WM_NCCREATE (a zero result fails the creation) and then WM_CREATE (-1 fails it,
// destroying the window with WM_DESTROY and WM_NCDESTROY), both with a CREATESTRUCTW. A
// WS_CHILD or WS_POPUP window then gets WM_SIZE; other windows get it when first shown.
// WS_CHILD needs a parent. There is no frame: the client area is the whole window. With
// HWND_MESSAGE as the parent the window is message-only: no parent, hidden, no WM_SIZE (the
// stand-in also keeps it hidden when asked to show it).
HWND WINAPI CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// Sends WM_DESTROY to the window, destroys its children (WM_DESTROY, WM_NCDESTROY each),
// then WM_NCDESTROY, and frees the handle. FALSE for a handle that is not a window.
BOOL WINAPI DestroyWindow(HWND window);
BOOL WINAPI IsWindow(HWND window);
BOOL WINAPI IsWindowVisible(HWND window);
// WM_CLOSE destroys the window, WM_NCCREATE returns TRUE; every other message returns 0.
LRESULT WINAPI DefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Non-zero when the window was visible before. Showing a hidden top-level window sends
// WM_ACTIVATE (WA_ACTIVE), then, the first time, WM_SIZE.
BOOL WINAPI ShowWindow(HWND window, int command);
// Returns the previous parent (null for none); null on failure.
HWND WINAPI SetParent(HWND child, HWND new_parent);
// As on Windows: the parent of a WS_CHILD window; null for any other window, even one given a
// parent by SetParent (there are no owners here). GetAncestor follows the real parent links.
HWND WINAPI GetParent(HWND window);
#define GA_PARENT 1
#define GA_ROOT 2
#define GA_ROOTOWNER 3
// GA_PARENT: the parent (null for a top-level window: there is no desktop window here, which
// Windows gives); GA_ROOT and GA_ROOTOWNER: the top of the
// parent chain (the window itself when it has no parent). Null for an invalid window or flag.
HWND WINAPI GetAncestor(HWND window, UINT flags);
// A size change sends WM_SIZE (SIZE_RESTORED, width and height of the client area).
BOOL WINAPI MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL WINAPI SetWindowPos(HWND window, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
BOOL WINAPI GetClientRect(HWND window, LPRECT rect);
BOOL WINAPI GetWindowRect(HWND window, LPRECT rect);
// Sends WM_KILLFOCUS to the old and WM_SETFOCUS to the new focus; returns the old one.
HWND WINAPI SetFocus(HWND window);
HWND WINAPI GetFocus();
LONG_PTR WINAPI SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
// GWL_STYLE: the creation style, with WS_VISIBLE while the window is shown (Windows adds
// WS_CLIPSIBLINGS and a caption to top-level windows; the stand-in adds nothing else).
LONG_PTR WINAPI GetWindowLongPtrW(HWND window, int index);
// Calls the window procedure at once; 0 for a handle that is not a window.
LRESULT WINAPI SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// ---- Message queue ----
// One queue for the process; PostMessageW may be called from any thread. The queue holds
// at most 10000 messages, as Windows' default quota; beyond it PostMessageW fails.

BOOL WINAPI PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Sets the quit flag: WM_QUIT (wParam = exit code) is retrieved once no posted message is left.
void WINAPI PostQuitMessage(int exit_code);
// Blocks until a message is available. Returns 0 for WM_QUIT, -1 for a null message
// pointer, else non-zero. Only a null window and a 0..0 range filter are supported.
BOOL WINAPI GetMessageW(LPMSG msg, HWND window, UINT filter_min, UINT filter_max);
// The non-blocking form; TRUE when a message was available.
BOOL WINAPI PeekMessageW(LPMSG msg, HWND window, UINT filter_min, UINT filter_max, UINT remove);
// Waits up to `milliseconds` (INFINITE: no bound) until a message is queued (or WM_QUIT is
// due). Only the form without objects is supported: `count` 0 (else WAIT_FAILED); the wake
// mask is taken as QS_ALLINPUT and the flags as MWMO_INPUTAVAILABLE, so a message already
// queued returns at once. WAIT_OBJECT_0 (that is, WAIT_OBJECT_0 + count) or WAIT_TIMEOUT.
DWORD WINAPI MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wake_mask,
                                         DWORD flags);
// No keyboard translation exists: returns TRUE for key messages, FALSE otherwise.
BOOL WINAPI TranslateMessage(const MSG* msg);
// Calls the target window's procedure; 0 for thread messages and dead windows.
LRESULT WINAPI DispatchMessageW(const MSG* msg);

// ---- Monitors ----
// One primary monitor (0, 0, 1920, 1080) at 96 DPI unless tests configure others.

HMONITOR WINAPI MonitorFromPoint(POINT point, DWORD flags);
HMONITOR WINAPI MonitorFromWindow(HWND window, DWORD flags);
// The DPI of the monitor nearest the window (a per-monitor aware process's answer); 0 for a
// handle that is not a window.
UINT WINAPI GetDpiForWindow(HWND window);

// ---- Modules, icons and cursors ----

// The executable's handle for a null name; null for any other name.
HMODULE WINAPI GetModuleHandleW(LPCWSTR module_name);
// Knows "User32.dll" (any case); its "EnableNonClientDpiScaling" is the stand-in below.
HMODULE WINAPI LoadLibraryA(LPCSTR file_name);
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR proc_name);
BOOL WINAPI FreeLibrary(HMODULE module);
BOOL WINAPI EnableNonClientDpiScaling(HWND window);
// Resources are not linked into the Linux binary: any integer id of the executable
// resolves to an icon handle (recorded); a null instance gives the system icons.
HICON WINAPI LoadIconW(HINSTANCE instance, LPCWSTR name);
HCURSOR WINAPI LoadCursorW(HINSTANCE instance, LPCWSTR name);
