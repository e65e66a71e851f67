// Stand-in calls below the loopback listener and the browser opener: Winsock over POSIX,
// BCryptGenRandom, and the ShellExecuteW recorder with its handler.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The test ends by switching the generator's failure mode on and off. The checks made in between
// are EXPECTs, which carry on after a mismatch, so the switch back is still reached.
TEST(RandomStandInTest, FillsBuffersAndRefusesOtherForms) {
  // A set drops duplicates: 16 draws of 16 bytes give 16 entries only if no draw repeats another.
  std::set<std::vector<UCHAR>> seen;
  for (int i = 0; i < 16; ++i) {
    std::vector<UCHAR> bytes(16);
    ASSERT_EQ(BCryptGenRandom(nullptr, bytes.data(), 16, BCRYPT_USE_SYSTEM_PREFERRED_RNG), 0);
    seen.insert(bytes);
  }
  EXPECT_EQ(seen.size(), 16u);

  // A large request comes back whole: every byte value turns up.
  std::vector<UCHAR> large(1 << 20);
  ASSERT_TRUE(BCRYPT_SUCCESS(BCryptGenRandom(nullptr, large.data(), static_cast<ULONG>(large.size()),
                                             BCRYPT_USE_SYSTEM_PREFERRED_RNG)));
  // Only the last 4096 bytes are looked at. A fill that stopped early would leave the vector's
  // zeros there and the set would hold one value. With random bytes, the odds of missing some
  // value are about 256 * (255/256)^4096, roughly 3 in 100,000.
  std::set<UCHAR> values(large.end() - 4096, large.end());
  EXPECT_EQ(values.size(), 256u);

  UCHAR byte = 0;
  int handle = 0;
  struct Case {
    const char* name;
    BCRYPT_ALG_HANDLE algorithm;
    PUCHAR buffer;
    ULONG size;
    ULONG flags;
  };
  // Each row differs from an accepted one-byte call in a single argument, so a refusal can be put
  // down to that argument.
  for (const Case& c : std::vector<Case>{{"an algorithm handle", &handle, &byte, 1, BCRYPT_USE_SYSTEM_PREFERRED_RNG},
                                         {"no flags", nullptr, &byte, 1, 0},
                                         {"other flags", nullptr, &byte, 1, BCRYPT_USE_SYSTEM_PREFERRED_RNG | 1},
                                         {"no buffer", nullptr, nullptr, 1, BCRYPT_USE_SYSTEM_PREFERRED_RNG}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BCryptGenRandom(c.algorithm, c.buffer, c.size, c.flags), static_cast<NTSTATUS>(0xC000000Du));
  }
  // A null buffer is accepted when the size is zero; the "no buffer" row above, with size 1, is
  // refused.
  EXPECT_EQ(BCryptGenRandom(nullptr, nullptr, 0, BCRYPT_USE_SYSTEM_PREFERRED_RNG), 0);

  win32_stub::FailRandomForTesting(true);
  // The 0xAA fill makes a partial write visible: a failed call must leave all eight bytes as they
  // were.
  std::vector<UCHAR> untouched(8, 0xAA);
  EXPECT_FALSE(BCRYPT_SUCCESS(BCryptGenRandom(nullptr, untouched.data(), 8, BCRYPT_USE_SYSTEM_PREFERRED_RNG)));
  EXPECT_EQ(untouched, std::vector<UCHAR>(8, 0xAA));
  win32_stub::FailRandomForTesting(false);
}

TEST(ShellExecuteStandInTest, RecordsCallsAndAnswersThroughTheHandler) {
  win32_stub::ClearShellExecuteCallsForTesting();
  // ShellExecuteW returns a number dressed as an HINSTANCE, hence the cast. Values above 32 mean
  // success, so 42, the answer with no handler set, counts as opened.
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", L"https://a/", nullptr, nullptr, SW_SHOWNORMAL)), 42);
  std::vector<std::wstring> seen_by_handler;
  // The lambda holds a reference to a local vector, so it has to be removed before this test
  // returns.
  win32_stub::SetShellExecuteHandlerForTesting([&](const std::wstring& verb, const std::wstring& file) -> INT_PTR {
    seen_by_handler.push_back(verb + L" " + file);
    return 5;
  });
  // A null verb reaches the handler as an empty string, giving " b.txt", and the "-x" parameters
  // are not passed on. The call is recorded although the handler answers with a failure value.
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, nullptr, L"b.txt", L"-x", nullptr, SW_SHOWNORMAL)), 5);
  // No file: nothing to open, nothing recorded, the handler not asked.
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", nullptr, nullptr, nullptr, SW_SHOWNORMAL)), 2);
  win32_stub::SetShellExecuteHandlerForTesting(nullptr);
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", L"c", nullptr, nullptr, SW_SHOWNORMAL)), 42);

  const std::vector<std::pair<std::wstring, std::wstring>> expected = {
      {L"open", L"https://a/"}, {L"", L"b.txt"}, {L"open", L"c"}};
  EXPECT_EQ(win32_stub::ShellExecuteCalls(), expected);
  EXPECT_EQ(seen_by_handler, std::vector<std::wstring>{L" b.txt"});
  win32_stub::ClearShellExecuteCallsForTesting();
  EXPECT_TRUE(win32_stub::ShellExecuteCalls().empty());
}

// A handler may itself call ShellExecuteW (a browser stand-in following a link): no lock is held.
TEST(ShellExecuteStandInTest, AHandlerMayOpenAgain) {
  win32_stub::ClearShellExecuteCallsForTesting();
  // Opening "first" calls back in with "second", which does not match, so the nesting stops after
  // one level and two calls are recorded.
  win32_stub::SetShellExecuteHandlerForTesting([](const std::wstring&, const std::wstring& file) -> INT_PTR {
    if (file == L"first") ShellExecuteW(nullptr, L"open", L"second", nullptr, nullptr, SW_SHOWNORMAL);
    return 42;
  });
  // The handler installed on the test's thread also answers calls from this one. The join comes
  // before the count is read.
  std::thread other([] { ShellExecuteW(nullptr, L"open", L"first", nullptr, nullptr, SW_SHOWNORMAL); });
  other.join();
  win32_stub::SetShellExecuteHandlerForTesting(nullptr);
  EXPECT_EQ(win32_stub::ShellExecuteCalls().size(), 2u);
  win32_stub::ClearShellExecuteCallsForTesting();
}

TEST(WinsockStandInTest, StartupCountsErrorsAndInheritedNonBlockingMode) {
  // Counts are compared with this starting value, since Winsock may already have been started
  // elsewhere in the process.
  const int before = win32_stub::WinsockStartupCountForTesting();
  WSADATA data;
  EXPECT_EQ(WSAStartup(MAKEWORD(0, 0), &data), WSAVERNOTSUPPORTED);
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
  EXPECT_EQ(win32_stub::WinsockStartupCountForTesting(), before + 1);

  const SOCKET listening = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(listening, INVALID_SOCKET);
  // The port stays zero, so bind picks a free one; getsockname below writes it back into address
  // for the client to connect to.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ASSERT_EQ(inet_pton(AF_INET, "127.0.0.1", &address.sin_addr), 1);
  int length = sizeof address;
  u_long on = 1;
  ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listening, 1), 0);
  ASSERT_EQ(ioctlsocket(listening, FIONBIO, &on), 0);
  EXPECT_EQ(ioctlsocket(listening, FIONREAD, &on), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  // Nothing to accept on a non-blocking socket.
  EXPECT_EQ(accept(listening, reinterpret_cast<sockaddr*>(&address), &length), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  ASSERT_EQ(getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length), 0);

  const SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // A pending connection makes the listener readable, and that is what lets the accept below
  // succeed on a non-blocking socket.
  WSAPOLLFD ready{listening, POLLRDNORM, 0};
  ASSERT_EQ(WSAPoll(&ready, 1, 10000), 1);
  EXPECT_NE(ready.revents & POLLRDNORM, 0);
  WSAPOLLFD refused{listening, POLLPRI, 0};
  EXPECT_EQ(WSAPoll(&refused, 1, 0), SOCKET_ERROR);
  // As on Windows, the accepted socket is non-blocking like its listener.
  const SOCKET server = accept(listening, nullptr, nullptr);
  ASSERT_NE(server, INVALID_SOCKET);
  char byte = 0;
  EXPECT_EQ(recv(server, &byte, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  // A send after the peer has gone fails with an error and no signal.
  EXPECT_EQ(closesocket(client), 0);
  int result = 0;
  // The first sends can succeed, because the peer's reset arrives only after data has reached it.
  // The loop stops at the first failure, so the last error read below belongs to that send.
  for (int i = 0; i < 100 && result != SOCKET_ERROR; ++i) result = send(server, "x", 1, 0);
  EXPECT_EQ(result, SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
  EXPECT_EQ(closesocket(server), 0);
  EXPECT_EQ(closesocket(listening), 0);

  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(win32_stub::WinsockStartupCountForTesting(), before);
  // One cleanup too many fails only when nobody else has Winsock started; otherwise it would take
  // away a startup that is not this test's.
  if (before == 0) {
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  }
}

}  // namespace
