// UI application stand-in: playing the provider's page over HTTP, as the browser step does.
// curl's headers bring winsock2.h, which must come before any windows.h.
#include <curl/curl.h>

#include "provider_page_play.h"

#include <cctype>
#include <memory>
#include <optional>
#include <vector>

#include "page_forms.h"

namespace tessera_standin {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMaxReplyBytes = std::size_t{1} << 20;
constexpr std::size_t kMaxShownText = 300;

struct Url {
  std::string origin;  // "http://host[:port]", as written
  std::string host;    // lower-case; IPv6 in brackets
  std::string rest;    // path, query and fragment ("/" when empty)
};

std::optional<Url> SplitHttpUrl(const std::string& url) {
  constexpr char kScheme[] = "http://";
  if (url.size() < 7) return std::nullopt;
  for (std::size_t i = 0; i < 7; ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return std::nullopt;
  }
  const std::size_t end = url.find_first_of("/?#", 7);
  const std::string authority = url.substr(7, end == std::string::npos ? std::string::npos : end - 7);
  if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
  std::string host;
  std::string port;
  if (authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    port = authority.substr(close + 1);
  } else {
    const std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    port = colon == std::string::npos ? "" : authority.substr(colon);
  }
  if (!port.empty()) {
    if (port[0] != ':' || port.size() > 6) return std::nullopt;
    for (std::size_t i = 1; i < port.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(port[i]))) return std::nullopt;
    }
  }
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Url out{"http://" + authority, host, end == std::string::npos ? "/" : url.substr(end)};
  if (out.rest[0] != '/') out.rest = "/" + out.rest;
  return out;
}

// 127.0.0.0/8 written as four decimal parts (anything else would go to a name lookup), [::1]
// or localhost.
bool LoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (host.rfind("127.", 0) != 0) return false;
  int parts = 2;  // "127." read, the second one begun
  std::size_t digits = 0;
  int value = 0;
  for (std::size_t i = 4; i < host.size(); ++i) {
    if (host[i] == '.') {
      if (digits == 0) return false;
      ++parts;
      digits = 0;
      value = 0;
    } else if (std::isdigit(static_cast<unsigned char>(host[i])) && digits < 3) {
      ++digits;
      value = value * 10 + (host[i] - '0');
      if (value > 255) return false;
    } else {
      return false;
    }
  }
  return parts == 4 && digits > 0;
}

// An address on a page or in a Location header, taken against the page's own: absolute http
// URLs and absolute paths only.
std::optional<std::string> Resolve(const Url& base, const std::string& reference) {
  if (!reference.empty() && reference[0] == '/' && (reference.size() < 2 || reference[1] != '/')) {
    return base.origin + reference;
  }
  if (SplitHttpUrl(reference)) return reference;
  return std::nullopt;
}

std::string FormEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '*') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

struct Reply {
  long status = 0;
  std::string location;
  std::string body;
  std::string error;  // set when no reply came
};

struct Sink {
  std::string* data;
  bool too_large = false;
};

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t bytes = size * count;
  if (bytes > kMaxReplyBytes - sink->data->size()) {
    sink->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  sink->data->append(data, bytes);
  return bytes;
}

// One request on the handle (redirects not followed), within what is left until `deadline`.
Reply Fetch(CURL* c, const std::string& url, const std::string* form, Clock::time_point deadline) {
  Reply reply;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) {
    reply.error = "no time left";
    return reply;
  }
  Sink sink{&reply.body};
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_reset(c);
  bool set = curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK;
  set = set && curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK;
  // A proxy from the environment must not see the pages of this machine.
  set = set && curl_easy_setopt(c, CURLOPT_PROXY, "") == CURLE_OK;
  set = set && curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  set = set && curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left)) == CURLE_OK;
  set = set && curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBytes)) == CURLE_OK;
  set = set && curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect) == CURLE_OK;
  set = set && curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
  set = set && curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error) == CURLE_OK;
  if (form != nullptr) {
    set = set && curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form->size())) == CURLE_OK;
    set = set && curl_easy_setopt(c, CURLOPT_POSTFIELDS, form->c_str()) == CURLE_OK;
  }
  if (!set) {
    reply.error = "cannot set up an HTTP request";
    return reply;
  }
  const CURLcode result = curl_easy_perform(c);
  if (sink.too_large || result == CURLE_FILESIZE_EXCEEDED) {
    reply.error = "a reply larger than 1 MiB";
    return reply;
  }
  if (result != CURLE_OK) {
    reply.error = error[0] != 0 ? error : curl_easy_strerror(result);
    return reply;
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  char* location = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
    reply.location = location;
  }
  return reply;
}

BrowserOutcome Failed(std::string why) { return BrowserOutcome{false, std::move(why)}; }

std::string ButtonText(const BrowserChoice& choice) {
  switch (choice.kind) {
    case BrowserChoice::Kind::kNew: return "Continue";
    case BrowserChoice::Kind::kAccount: return "Continue as " + choice.email;
    case BrowserChoice::Kind::kCancel: return "Cancel";
  }
  return {};
}

// The chosen form's fields, filled in as the person would; nothing with *why set when the
// page does not offer the choice.
std::optional<std::string> FillForm(const std::vector<PageForm>& forms, const BrowserChoice& choice,
                                    const PageForm** chosen, std::string* why) {
  const std::string button = ButtonText(choice);
  *chosen = nullptr;
  int matches = 0;
  for (const PageForm& form : forms) {
    for (const std::string& text : form.buttons) {
      if (text == button) {
        if (matches++ == 0) *chosen = &form;
        break;
      }
    }
  }
  if (matches != 1) {
    *why = matches == 0 ? "the provider page offers no \"" + button + "\" button"
                        : "the provider page offers " + std::to_string(matches) + " \"" + button + "\" buttons";
    return std::nullopt;
  }
  std::vector<PageField> fields = (*chosen)->fields;
  if (choice.kind == BrowserChoice::Kind::kNew) {
    const std::pair<const char*, const std::string*> typed[] = {
        {"E-mail", &choice.email}, {"Display name", &choice.display_name}, {"Photo URL", &choice.photo_url}};
    for (const auto& [label, value] : typed) {
      PageField* field = nullptr;
      for (PageField& f : fields) {
        if (!f.hidden && f.label == label) field = &f;
      }
      if (field == nullptr) {
        *why = std::string("the provider page's form has no field labelled \"") + label + "\"";
        return std::nullopt;
      }
      field->value = *value;
    }
  }
  std::string body;
  for (const PageField& f : fields) {
    if (!body.empty()) body.push_back('&');
    body += FormEncode(f.name) + "=" + FormEncode(f.value);
  }
  return body;
}

}  // namespace

bool IsLoopbackHttpUrl(const std::string& url) {
  const std::optional<Url> split = SplitHttpUrl(url);
  return split && LoopbackHost(split->host);
}

std::string UrlWithoutQuery(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

BrowserOutcome PlayProviderPage(const std::string& url, const BrowserChoice& choice,
                                std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  if (!IsLoopbackHttpUrl(url)) return Failed("not fetched: " + UrlWithoutQuery(url) + " is no http page on this machine");
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return Failed("cannot set up an HTTP request");

  const Reply page = Fetch(curl.get(), url, nullptr, deadline);
  const std::string shown = UrlWithoutQuery(url);
  if (!page.error.empty()) return Failed("the provider page " + shown + " did not answer: " + page.error);
  if (page.status != 200) return Failed("the provider page " + shown + " answered HTTP " + std::to_string(page.status));

  const std::vector<PageForm> forms = ReadPageForms(page.body);
  const PageForm* form = nullptr;
  std::string why;
  const std::optional<std::string> body = FillForm(forms, choice, &form, &why);
  if (!body) return Failed(why);
  if (form->method != "post") return Failed("the provider page's form is not sent with POST");
  const std::optional<std::string> action = Resolve(*SplitHttpUrl(url), form->action.empty() ? url : form->action);
  if (!action || !IsLoopbackHttpUrl(*action)) return Failed("the provider page's form goes to an address off this machine");

  const Reply answer = Fetch(curl.get(), *action, &*body, deadline);
  const std::string chose = "chose \"" + ButtonText(choice) + "\"";
  if (!answer.error.empty()) return Failed(chose + ": the provider did not answer: " + answer.error);
  if (answer.status != 303 && answer.status != 302 && answer.status != 301) {
    return Failed(chose + ": the provider answered HTTP " + std::to_string(answer.status) + " (" +
                  PageText(answer.body, kMaxShownText) + "), not a redirect");
  }
  const std::optional<std::string> next = Resolve(*SplitHttpUrl(*action), answer.location);
  if (!next || !IsLoopbackHttpUrl(*next)) return Failed(chose + ": the provider redirected off this machine");

  const Reply landing = Fetch(curl.get(), *next, nullptr, deadline);
  if (!landing.error.empty()) return Failed(chose + ": the loopback page did not answer: " + landing.error);
  return BrowserOutcome{true, chose + " on the provider page; the loopback page (HTTP " +
                                  std::to_string(landing.status) + ") reads \"" +
                                  PageText(landing.body, kMaxShownText) + "\""};
}

}  // namespace tessera_standin
