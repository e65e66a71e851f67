// identity-emulator: the local identity service emulator as a command.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <pthread.h>

#include "tools/identity_emulator/identity_emulator.h"

namespace {

// Runs the emulator as a foreground process from its command line. The arguments fill one
// EmulatorOptions, the stop signals are blocked, and then the emulator starts and main sleeps
// until SIGINT or SIGTERM arrives. The exit code is 0 after help or a normal stop, 1 when the
// start fails and 2 for a bad command line.
constexpr char kUsage[] =
    "usage: identity-emulator [--host 127.0.0.1] [--port 9099] [--project ID] [--data FILE]\n"
    "                         [--token-lifetime SECONDS] [--api-key KEY]...\n"
    "                         [--tls-cert PEM --tls-key PEM] [--request-timeout SECONDS]\n"
    "                         [--quiet]\n";

// Accepts a decimal number only when the whole text is used up and the value lies within low and
// high, both included. `*out` is left alone on failure.
bool ParseInt(const char* text, long low, long high, long* out) {
  char* end = nullptr;
  // strtol reports overflow only through errno and never clears it, so an old error would
  // otherwise make a good number fail.
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

bool IsLoopbackHost(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0 ||
         host.rfind("::ffff:127.", 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  velmora::emulator::EmulatorOptions options;
  options.port = 9099;
  options.log_requests = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Looks one argument ahead; it is consumed further down, once the options that take no value
    // have been dealt with.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    long number = 0;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--quiet") {
      options.log_requests = false;
      continue;
    }
    if (value == nullptr) {
      std::fprintf(stderr, "identity-emulator: %s needs a value\n%s", arg.c_str(), kUsage);
      return 2;
    }
    ++i;
    if (arg == "--host") {
      options.host = value;
    } else if (arg == "--port" && ParseInt(value, 0, 65535, &number)) {
      options.port = static_cast<int>(number);
    } else if (arg == "--project" && *value != '\0') {
      options.project_id = value;
    } else if (arg == "--data" && *value != '\0') {
      options.data_file = value;
    } else if (arg == "--request-timeout" && ParseInt(value, 1, 3600, &number)) {
      options.request_timeout = std::chrono::seconds(number);
    } else if (arg == "--token-lifetime" && ParseInt(value, 1, 315360000, &number)) {
      options.token_lifetime = std::chrono::seconds(number);
    } else if (arg == "--api-key" && *value != '\0') {
      options.api_keys.push_back(value);
    } else if (arg == "--tls-cert" && *value != '\0') {
      options.tls_cert_file = value;
    } else if (arg == "--tls-key" && *value != '\0') {
      options.tls_key_file = value;
    } else {
      // A value out of range also ends here: with "--port 70000" ParseInt returns false, no other
      // branch matches, and the command stops with 2.
      std::fprintf(stderr, "identity-emulator: bad argument %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }

  // Block the stop signals before any thread starts, so only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writing to a connection the client has closed then returns an error instead of killing the
  // process.
  std::signal(SIGPIPE, SIG_IGN);

  if (!IsLoopbackHost(options.host)) {
    // Tokens are unsigned: whoever reaches this address can forge any identity.
    std::fprintf(stderr,
                 "identity-emulator: warning: %s is not a loopback address; anyone who can reach "
                 "it can forge tokens and read or change every account\n",
                 options.host.c_str());
  }

  velmora::emulator::IdentityEmulator emulator(options);
  if (!emulator.Start()) {
    std::fprintf(stderr, "identity-emulator: %s\n", emulator.error().c_str());
    return 1;
  }
  std::printf("identity-emulator listening on %s\n", emulator.Url().c_str());
  // Stdout is fully buffered when it is a pipe, so without the flush a script waiting for this
  // line would not see it.
  std::fflush(stdout);

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  std::fprintf(stderr, "identity-emulator: %s, stopping\n", strsignal(signal_number));
  emulator.Stop();
  return 0;
}
