// identity-emulator-load: a bounded loopback load against a running emulator, for
// the numbers in a change note (requests/s, p99, the emulator's peak RSS and CPU).
//
//   identity-emulator-load --port P --pid PID [--clients N] [--seconds S] [--accounts A]
//                          [--slow-readers N] [--empty-lines N] [--tricklers N]
//
// Kept-alive clients sign in with passwords of A accounts made first; slow readers ask
// for the account listing and never read; empty-line clients send CRLF without end;
// tricklers send a request's header a byte at a time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  const int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  timeval limit{15, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

std::string Post(int port, const std::string& endpoint, const std::string& body) {
  return "POST /identity.nimbus.example/identity/v3/relyingparty/" + endpoint +
         "?key=k HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// One reply with a Content-Length body from a kept-alive connection; its status or 0.
int ReadReply(int fd, std::string* buffer) {
  char chunk[16384];
  for (;;) {
    const std::size_t head = buffer->find("\r\n\r\n");
    if (head != std::string::npos) {
      const std::size_t at = buffer->find("Content-Length: ");
      const std::size_t length = at < head ? std::stoul(buffer->substr(at + 16)) : 0;
      if (buffer->size() >= head + 4 + length) {
        const int status = std::atoi(buffer->c_str() + 9);
        buffer->erase(0, head + 4 + length);
        return status;
      }
    }
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return 0;
    buffer->append(chunk, static_cast<std::size_t>(n));
  }
}

bool SendAll(int fd, const std::string& data) {
  return ::send(fd, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
}

long StatusField(int pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

// The process's user + system CPU time in clock ticks.
long CpuTicks(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  long user = 0, system = 0;
  fields >> user >> system;
  return user + system;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0, pid = 0, clients = 10, seconds = 30, accounts = 1000, slow_readers = 0, empty_lines = 0,
      tricklers = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (arg == "--port") port = value;
    else if (arg == "--pid") pid = value;
    else if (arg == "--clients") clients = value;
    else if (arg == "--seconds") seconds = std::clamp(value, 1, 120);
    else if (arg == "--accounts") accounts = std::clamp(value, 1, 5000);
    else if (arg == "--slow-readers") slow_readers = std::clamp(value, 0, 200);
    else if (arg == "--empty-lines") empty_lines = std::clamp(value, 0, 200);
    else if (arg == "--tricklers") tricklers = std::clamp(value, 0, 200);
  }
  clients = std::clamp(clients, 0, 500);
  if (port <= 0 || pid <= 0) {
    std::fputs("usage: identity-emulator-load --port P --pid PID [--clients N] [--seconds S] ...\n", stderr);
    return 2;
  }
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);

  if (empty_lines > 0 || tricklers > 0) {
    // Empty-line clients send CRLF as fast as the server takes it; tricklers send a header byte every 10 ms. The server must close each, the
    // tricklers at the request deadline, without spending the cores on them.
    std::vector<std::thread> threads;
    std::vector<double> trickled_for(static_cast<std::size_t>(tricklers), -1);
    std::mutex mutex;
    std::size_t closes = 0;
    const long cpu_before = CpuTicks(pid);
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    for (int c = 0; c < empty_lines; ++c) {
      threads.emplace_back([&] {
        std::string crlf;
        for (int i = 0; i < 2048; ++i) crlf += "\r\n";
        const int fd = Connect(port);
        if (fd < 0) return;
        while (Clock::now() < end && ::send(fd, crlf.data(), crlf.size(), MSG_NOSIGNAL) >= 0) {
        }
        ::close(fd);
        std::lock_guard lock(mutex);
        closes += Clock::now() < end;
      });
    }
    for (int c = 0; c < tricklers; ++c) {
      threads.emplace_back([&, c] {
        const int fd = Connect(port);
        if (fd < 0) return;
        const auto began = Clock::now();
        SendAll(fd, "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX: ");
        pollfd entry{fd, POLLIN, 0};
        // Until the server answers or closes.
        while (Clock::now() < end && ::poll(&entry, 1, 10) == 0) SendAll(fd, "a");
        trickled_for[static_cast<std::size_t>(c)] = std::chrono::duration<double>(Clock::now() - began).count();
        ::close(fd);
      });
    }
    for (std::thread& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double cores = static_cast<double>(CpuTicks(pid) - cpu_before) / ticks_per_second / elapsed;
    std::printf("empty-line clients %d (%zu closed by the server), tricklers %d", empty_lines, closes, tricklers);
    if (tricklers > 0) {
      std::printf(" (closed after %.2f..%.2f s)", *std::min_element(trickled_for.begin(), trickled_for.end()),
                  *std::max_element(trickled_for.begin(), trickled_for.end()));
    }
    std::printf(", %.2f s: emulator CPU %.2f cores (%.2f s of CPU)\n", elapsed, cores, cores * elapsed);
    return 0;
  }

  // Accounts to sign in with (anonymous accounts fill up to --accounts for the listing).
  {
    const int fd = Connect(port);
    std::string buffer;
    for (int i = 0; i < accounts && fd >= 0; ++i) {
      const std::string body = "{\"email\":\"load" + std::to_string(i) +
                               "@example.com\",\"password\":\"secret-" + std::to_string(i) + "\"}";
      if (!SendAll(fd, Post(port, "signupNewUser", body)) || ReadReply(fd, &buffer) == 0) break;
    }
    if (fd >= 0) ::close(fd);
  }

  std::vector<int> slow;
  for (int i = 0; i < slow_readers; ++i) {
    const int fd = Connect(port);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string request = "GET /emulator/v1/accounts?pageSize=200 HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(port) + "\r\n\r\n";
    for (int r = 0; r < 50; ++r) SendAll(fd, request);  // pipelined, never read
    slow.push_back(fd);
  }

  std::mutex mutex;
  std::vector<double> latencies;  // ms
  std::size_t failures = 0;
  const long cpu_before = CpuTicks(pid);
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      std::vector<double> mine;
      std::size_t failed = 0;
      int fd = Connect(port);
      std::string buffer;
      for (int i = c; Clock::now() < end; i += clients) {
        const int n = i % accounts;
        const std::string body = "{\"email\":\"load" + std::to_string(n) + "@example.com\",\"password\":\"secret-" +
                                 std::to_string(n) + "\"}";
        const auto sent = Clock::now();
        if (fd < 0 || !SendAll(fd, Post(port, "verifyPassword", body)) || ReadReply(fd, &buffer) != 200) {
          ++failed;
          if (fd >= 0) ::close(fd);
          fd = Connect(port);
          buffer.clear();
          continue;
        }
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      }
      if (fd >= 0) ::close(fd);
      std::lock_guard lock(mutex);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
      failures += failed;
    });
  }
  for (std::thread& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cores = static_cast<double>(CpuTicks(pid) - cpu_before) / ticks_per_second / elapsed;
  std::sort(latencies.begin(), latencies.end());
  const double p99 = latencies.empty() ? 0 : latencies[latencies.size() * 99 / 100];
  std::printf("clients %d, %d s: %.0f req/s, p99 %.2f ms, failures %zu, emulator CPU %.2f cores, "
              "RSS now %ld MB, peak %ld MB\n",
              clients, seconds, latencies.size() / elapsed, p99, failures, cores,
              StatusField(pid, "VmRSS:") / 1024, StatusField(pid, "VmHWM:") / 1024);
  for (int fd : slow) ::close(fd);
  return 0;
}
