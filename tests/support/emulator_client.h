// The identity emulator as tests reach it: an address and the admin interface over HTTP, so
// the same tests run against an emulator in another process (under Wine) or in this one.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/identity_emulator/emulator_types.h"

namespace velmora::testing {

// Names the running emulator a test program is to use, as "host:port". Set by
// tests/support/with_emulator.sh (one fresh emulator per test program run).
inline constexpr char kTestEmulatorEnv[] = "VELMORA_TEST_EMULATOR";

// An emulator this process started; the platform part (platform/<os>/local_emulator.cc)
// provides one where the emulator builds.
class LocalEmulator {
 public:
  virtual ~LocalEmulator() = default;
  virtual std::string address() const = 0;
};
// Starts an emulator in this process on a free loopback port. Null, with `error` set, where
// the platform has none or it cannot start.
std::unique_ptr<LocalEmulator> StartLocalEmulator(std::string* error);

// Start and Stop belong to the test's thread; the admin calls may be made from any thread.
// An admin call that the emulator does not answer as expected fails the calling test (and
// returns false or an empty list), so a test never goes on against a state it did not set.
class EmulatorClient {
 public:
  EmulatorClient();
  ~EmulatorClient();
  EmulatorClient(const EmulatorClient&) = delete;
  EmulatorClient& operator=(const EmulatorClient&) = delete;

  // Uses the emulator named by kTestEmulatorEnv, after clearing its accounts, codes, faults
  // and settings; without the variable, starts one in this process. False, with error()
  // saying why, when neither works. Once only.
  [[nodiscard]] bool Start();
  // Stops the emulator this process started, if any. Idempotent.
  void Stop();

  const std::string& host() const { return host_; }
  int port() const { return port_; }
  // "host:port".
  std::string address() const;
  const std::string& error() const { return error_; }

  // Admin calls; each is one request to "/emulator/v1/...". Blocks until it is answered.
  std::vector<emulator::AccountInfo> ListAccounts();
  void ClearAccounts();
  // False when no account has this uid.
  [[nodiscard]] bool DisableAccount(const std::string& uid, bool disabled = true);
  void SetTokenLifetime(std::chrono::seconds lifetime);
  // The account's ID tokens issued so far answer TOKEN_EXPIRED. False: no such uid.
  [[nodiscard]] bool ExpireIdTokens(const std::string& uid);
  // The account's refresh tokens issued so far answer TOKEN_EXPIRED. False: no such uid.
  [[nodiscard]] bool RevokeRefreshTokens(const std::string& uid);
  std::vector<emulator::OobCode> OobCodes();
  void ClearOobCodes();
  // The code answers EXPIRED_OOB_CODE from now on. False (without failing the test): the
  // emulator keeps no such code.
  [[nodiscard]] bool ExpireOobCode(const std::string& code);
  void SetSignInMethodEnabled(const std::string& method, bool enabled);
  // The next `count` requests to `endpoint` (or emulator::kAnyEndpoint) get `fault`.
  [[nodiscard]] bool InjectFault(const std::string& endpoint, const emulator::Fault& fault,
                                 int count = 1);
  void ClearFaults();
  // Requests received so far for one endpoint name.
  std::size_t RequestCount(const std::string& endpoint);

 private:
  struct Reply {
    long status = 0;  // 0: no answer
    std::string body;
  };
  Reply Admin(const std::string& method, const std::string& call, const std::string& body = "");
  // The reply to an admin call that must answer 200; fails the test otherwise.
  bool AdminOk(const std::string& method, const std::string& call, const std::string& body = "");
  enum class Shape { kArray, kObject };
  // `member` of the object "GET call" answers, when it has the `expected` shape; fails the test
  // (and returns nothing) otherwise.
  std::optional<nlohmann::json> GetMember(const std::string& call, const char* member, Shape expected);
  bool Reset();

  std::unique_ptr<LocalEmulator> local_;
  std::string host_;
  int port_ = 0;
  std::string error_;
};

}  // namespace velmora::testing
