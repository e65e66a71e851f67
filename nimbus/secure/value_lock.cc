// The cross-process lock of one stored value: name mapping and the mutex calls.
#include "nimbus/secure/value_lock.h"

#include <cstdint>
#include <utility>

namespace nimbus::app::secure {
namespace {

constexpr wchar_t kPrefix[] = L"Velmora.SecureValue.";

// The UTF-16 units of UTF-8 text; bytes that are not valid UTF-8 each count as one
// non-ASCII unit (the store refuses such names anyway).
std::u16string Utf16Units(const std::string& text) {
  std::u16string units;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
    bool valid = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    if (!valid) {
      units.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    if (length == 1) {
      units.push_back(static_cast<char16_t>(byte));
    } else {
      // Only the unit count matters beyond ASCII: four bytes are a surrogate pair.
      units.push_back(u'\uFFFD');
      if (length == 4) units.push_back(u'\uFFFD');
    }
    i += length;
  }
  return units;
}

}  // namespace

std::wstring ValueLock::MutexName(const std::string& name_space, const std::string& key) {
  // FNV-1a, 64 bits: stable across processes and builds. A collision only makes two
  // values share a mutex.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (char16_t unit : Utf16Units(name_space + "/" + key)) {
    if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
    // The store's case rules for the rest are its own: all such units hash alike.
    if (unit >= 0x80) unit = u'\uFFFD';
    for (int shift = 0; shift < 16; shift += 8) {
      hash ^= (unit >> shift) & 0xFF;
      hash *= 0x100000001b3ULL;
    }
  }
  static constexpr wchar_t kHex[] = L"0123456789abcdef";
  std::wstring name = kPrefix;
  for (int shift = 60; shift >= 0; shift -= 4) name.push_back(kHex[(hash >> shift) & 0xF]);
  return name;
}

ValueLock ValueLock::Acquire(const std::string& name_space, const std::string& key,
                             std::chrono::milliseconds timeout) {
  const std::wstring name = MutexName(name_space, key);
  HANDLE handle = CreateMutexW(nullptr, FALSE, name.c_str());
  if (handle == nullptr) return ValueLock(nullptr, Status::kFailed, GetLastError());
  // Always bounded: INFINITE itself is never passed.
  const DWORD milliseconds =
      timeout.count() <= 0 ? 0
      : timeout.count() >= static_cast<long long>(INFINITE)
          ? INFINITE - 1
          : static_cast<DWORD>(timeout.count());
  switch (WaitForSingleObject(handle, milliseconds)) {
    case WAIT_OBJECT_0:
      return ValueLock(handle, Status::kHeld, 0);
    case WAIT_ABANDONED:
      return ValueLock(handle, Status::kHeldAbandoned, 0);
    case WAIT_TIMEOUT:
      return ValueLock(handle, Status::kTimedOut, 0);
    default: {
      const DWORD error = GetLastError();
      CloseHandle(handle);
      return ValueLock(nullptr, Status::kFailed, error);
    }
  }
}

ValueLock::ValueLock(ValueLock&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      status_(std::exchange(other.status_, Status::kFailed)),
      error_(other.error_) {}

ValueLock::~ValueLock() {
  if (handle_ == nullptr) return;
  if (held()) ReleaseMutex(handle_);
  CloseHandle(handle_);
}

}  // namespace nimbus::app::secure
