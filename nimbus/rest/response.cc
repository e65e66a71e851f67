// The incoming half of an HTTP transfer.
#include "nimbus/rest/response.h"

#include <curl/curl.h>

#include <cstdio>
#include <ctime>
#include <string_view>

namespace nimbus::rest {
namespace {

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t begin = text.find_first_not_of(kSpace);
  // Text of whitespace alone must stop here, since substr throws when its start is npos.
  if (begin == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(kSpace);
  return text.substr(begin, end - begin + 1);
}

}  // namespace

void Response::MarkCompleted() {
  // curl_getdate returns -1 for a date it cannot parse, so an unreadable header falls back to the
  // local clock just as a missing one does.
  if (server_timestamp_ <= 0) server_timestamp_ = std::time(nullptr);
  header_completed_ = true;
  body_completed_ = true;
}

void Response::MarkFailed() {
  header_completed_ = false;
  body_completed_ = false;
}

bool Response::ProcessHeader(const char* data, std::size_t length) {
  header_bytes_ += length;
  if (header_bytes_ > kMaxHeaderBytes) return false;
  const std::string line(data, length);
  const std::size_t colon = line.find(':');
  if (colon != std::string::npos) {
    const std::string name(Trim(std::string_view(line).substr(0, colon)));
    const std::string value(Trim(std::string_view(line).substr(colon + 1)));
    // emplace reports false for a repeated name, so a second "Date" line leaves the timestamp
    // alone.
    if (headers_.emplace(name, value).second && name == "Date") {
      server_timestamp_ = static_cast<std::int64_t>(curl_getdate(value.c_str(), nullptr));
    }
  } else if (line == "\r\n") {
    header_completed_ = true;
  } else {
    int status = 0;
    // Suppressed fields are not counted, so one conversion means a status was read: "HTTP/1.1 404
    // Not Found" stores 404.
    if (std::sscanf(line.c_str(), "HTTP/%*d.%*d %d %*s\r\n", &status) == 1) status_ = status;
  }
  return true;
}

bool Response::ProcessBody(const char* data, std::size_t length) {
  body_bytes_ += length;
  // The total is checked before storing, so the chunk that crosses the cap is never kept.
  if (body_bytes_ > kMaxBodyBytes) return false;
  chunks_.emplace_back(data, length);
  return true;
}

void Response::GetBody(const char** data, std::size_t* size) {
  if (!chunks_.empty()) {
    // Chunks are appended to what earlier calls joined, then cleared so that a repeated call
    // cannot add them twice.
    for (const std::string& chunk : chunks_) body_ += chunk;
    chunks_.clear();
  }
  *data = body_.data();
  *size = body_.size();
}

const std::string& Response::body() {
  const char* data = nullptr;
  std::size_t size = 0;
  GetBody(&data, &size);
  return body_;
}

}  // namespace nimbus::rest
