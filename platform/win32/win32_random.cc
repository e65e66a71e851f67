// Win32 stand-in: BCryptGenRandom over the kernel's generator.
#include <sys/random.h>

#include <cerrno>
#include <mutex>

#include "bcrypt.h"

namespace {

constexpr NTSTATUS kUnsuccessful = static_cast<NTSTATUS>(0xC0000001u);
constexpr NTSTATUS kInvalidParameter = static_cast<NTSTATUS>(0xC000000Du);

struct RandomState {
  std::mutex mutex;
  bool fail = false;
};

RandomState& State() {
  static RandomState* state = new RandomState();  // never destroyed: used at exit
  return *state;
}

}  // namespace

NTSTATUS WINAPI BCryptGenRandom(BCRYPT_ALG_HANDLE algorithm, PUCHAR buffer, ULONG size, ULONG flags) {
  if (algorithm != nullptr || flags != BCRYPT_USE_SYSTEM_PREFERRED_RNG ||
      (buffer == nullptr && size > 0)) {
    return kInvalidParameter;
  }
  {
    RandomState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.fail) return kUnsuccessful;
  }
  // Large requests come back in parts, and a signal may cut one short.
  for (ULONG filled = 0; filled < size;) {
    const ssize_t got = getrandom(buffer + filled, size - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return kUnsuccessful;
    filled += static_cast<ULONG>(got);
  }
  return 0;
}

namespace win32_stub {

void FailRandomForTesting(bool fail) {
  RandomState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.fail = fail;
}

}  // namespace win32_stub
