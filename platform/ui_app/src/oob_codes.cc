// UI application stand-in: out-of-band codes from the identity emulator's admin interface.
// curl's headers bring winsock2.h, which must come before any windows.h.
#include <curl/curl.h>

#include "oob_codes.h"

#include <cctype>
#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

namespace tessera_standin {
namespace {

constexpr char kDefaultPort[] = "9099";
constexpr std::size_t kMaxReplyBytes = std::size_t{1} << 20;

struct Body {
  std::string data;
  bool too_large = false;
};

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t bytes = size * count;
  if (bytes > kMaxReplyBytes - body->data.size()) {
    body->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  body->data.append(data, bytes);
  return bytes;
}

bool SameAddress(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

const std::string* Text(const nlohmann::json& entry, const char* key) {
  const auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

OobLookup Failed(std::string why) {
  OobLookup out;
  out.error = std::move(why);
  return out;
}

OobLookup Pick(const std::string& body, const std::string& request_type, const std::string& email) {
  const nlohmann::json reply = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  const std::string bad = "the identity emulator's reply is not an oobCodes listing";
  if (!reply.is_object()) return Failed(bad);
  const auto list = reply.find("oobCodes");
  if (list == reply.end() || !list->is_array()) return Failed(bad);
  // Listed in issue order: the newest match is the last one.
  for (auto it = list->rbegin(); it != list->rend(); ++it) {
    if (!it->is_object()) return Failed(bad);
    const std::string* type = Text(*it, "requestType");
    const std::string* address = Text(*it, "email");
    const std::string* code = Text(*it, "oobCode");
    if (type == nullptr || address == nullptr || code == nullptr) return Failed(bad);
    if (*type != request_type || !SameAddress(*address, email)) continue;
    OobLookup out;
    out.found = OobCode{*code, ""};
    if (const std::string* link = Text(*it, "oobLink")) out.found->link = *link;
    return out;
  }
  return Failed("no " + request_type + " code for \"" + email + "\"");
}

}  // namespace

std::optional<std::string> EmulatorAddressFromEnvironment(std::string* why) {
  if (std::getenv("USE_AUTH_EMULATOR") == nullptr) {
    *why = "USE_AUTH_EMULATOR is not set: no identity emulator to ask";
    return std::nullopt;
  }
  const char* set = std::getenv("AUTH_EMULATOR_PORT");
  const std::string port = set != nullptr ? set : kDefaultPort;
  long number = 0;
  bool digits = !port.empty() && port.size() <= 5;
  for (const char c : port) {
    digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (digits) number = number * 10 + (c - '0');
  }
  if (!digits || number < 1 || number > 65535) {
    *why = "AUTH_EMULATOR_PORT \"" + port.substr(0, 40) + "\" is not a port number";
    return std::nullopt;
  }
  return "127.0.0.1:" + port;
}

OobLookup FetchNewestOobCode(const std::string& address, const std::string& request_type,
                             const std::string& email, std::chrono::milliseconds timeout) {
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return Failed("cannot set up an HTTP request");
  const std::string url = "http://" + address + "/emulator/v1/oobCodes";
  const std::string asked = "the identity emulator at " + address;
  Body body;
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  bool set = curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK;
  set = set && curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK;
  // A proxy from the environment must not see loopback admin calls.
  set = set && curl_easy_setopt(c, CURLOPT_PROXY, "") == CURLE_OK;
  set = set && curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  set = set && curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count())) == CURLE_OK;
  set = set && curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBytes)) == CURLE_OK;
  set = set && curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect) == CURLE_OK;
  set = set && curl_easy_setopt(c, CURLOPT_WRITEDATA, &body) == CURLE_OK;
  set = set && curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error) == CURLE_OK;
  if (!set) return Failed("cannot set up an HTTP request");
  const CURLcode result = curl_easy_perform(c);
  if (body.too_large || result == CURLE_FILESIZE_EXCEEDED) {
    return Failed(asked + " sent a reply larger than 1 MiB");
  }
  if (result != CURLE_OK) {
    return Failed(asked + " did not answer: " + (error[0] != 0 ? error : curl_easy_strerror(result)));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return Failed(asked + " answered HTTP " + std::to_string(status));
  return Pick(body.data, request_type, email);
}

}  // namespace tessera_standin
