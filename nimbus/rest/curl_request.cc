// One active transfer on the multi handle.
#include "nimbus/rest/curl_request.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include "nimbus/log/log.h"
#include "nimbus/rest/request.h"
#include "nimbus/rest/response.h"
#include "nimbus/rest/transport_curl.h"

namespace nimbus::rest {
namespace {

// Neither status comes from a server: Complete writes them into the response itself when the
// matching flag was set on the record.
constexpr int kStatusCanceled = 204;
constexpr int kStatusTimedOut = 408;
constexpr std::size_t kBodyReadStep = 64;

// libcurl treats a return value other than the length it passed in as a failure and aborts the
// transfer. Returning 0 is how a false from ProcessHeader, meaning the headers exceed their cap,
// stops the reply early.
size_t HeaderCallback(char* data, size_t size, size_t count, void* user_data) {
  const size_t length = size * count;
  return static_cast<Response*>(user_data)->ProcessHeader(data, length) ? length : 0;
}

size_t BodyCallback(char* data, size_t size, size_t count, void* user_data) {
  const size_t length = size * count;
  return static_cast<Response*>(user_data)->ProcessBody(data, length) ? length : 0;
}

// An abort needs its own return code, because a plain 0 tells libcurl that the body has ended
// normally.
size_t ReadCallback(char* buffer, size_t size, size_t count, void* user_data) {
  bool abort = false;
  const size_t read = static_cast<Request*>(user_data)->ReadBody(buffer, size * count, &abort);
  return abort ? CURL_READFUNC_ABORT : read;
}

// The lambda takes unsigned char because std::toupper is undefined for negative values, which a
// plain char above 127 can be.
std::string UpperCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

}  // namespace

CurlRequest::CurlRequest(CURLM* multi, CURL* easy, TransportCurl* transport,
                         Request* request, Response* response,
                         std::shared_ptr<ControllerState> controller)
    : multi_(multi),
      easy_(easy),
      request_(request),
      response_(response),
      controller_(std::move(controller)),
      transport_(transport) {}

// curl_easy_setopt is variadic, so `value` must already have the exact type the option expects;
// hence the 1L literals and the casts to long and curl_off_t at the call sites. A failure doesn't
// stop the sequence: later steps still run and log, while err_code_ keeps the first code for
// Configure to check.
template <typename Value>
void CurlRequest::SetOption(const char* step, CURLoption option, Value value) {
  const CURLcode code = curl_easy_setopt(easy_, option, value);
  if (code == CURLE_OK) return;
  LogError("failed to %s with error code (%d) %s", step, static_cast<int>(code), error_buffer_);
  if (err_code_ == CURLE_OK) err_code_ = code;
}

bool CurlRequest::Configure(const std::string& ca_bundle) {
  if (easy_ == nullptr) {
    LogError("failed to %s with error code (%d) %s", "create easy handle",
             static_cast<int>(CURLE_FAILED_INIT), "");
    response_->set_sdk_error_code(CURLE_FAILED_INIT);
    return false;
  }
  // The handle is reused: drop the previous transfer's options but keep its
  // connection and TLS session caches.
  curl_easy_reset(easy_);

  // Set first, so that libcurl has somewhere to put error text for the steps that follow.
  SetOption("set error buffer", CURLOPT_ERRORBUFFER, error_buffer_);
  SetOption("set valid protocols", CURLOPT_PROTOCOLS_STR, "http,https");
  SetOption("set valid redirect protocols", CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  SetOption("verify peer", CURLOPT_SSL_VERIFYPEER, 1L);
  SetOption("verify host", CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_bundle.empty()) SetOption("set ca bundle", CURLOPT_CAINFO, ca_bundle.c_str());
  // Timeouts must not use signals: several threads share the process.
  SetOption("disable signals", CURLOPT_NOSIGNAL, 1L);
  SetOption("set http header callback", CURLOPT_HEADERFUNCTION, &HeaderCallback);
  SetOption("set http header callback data", CURLOPT_HEADERDATA, response_);
  SetOption("set http body write callback", CURLOPT_WRITEFUNCTION, &BodyCallback);
  SetOption("set http body write callback data", CURLOPT_WRITEDATA, response_);
  SetOption("set http body read callback", CURLOPT_READFUNCTION, &ReadCallback);
  SetOption("set http body read callback data", CURLOPT_READDATA, request_);
  SetOption("set http timeout milliseconds", CURLOPT_TIMEOUT_MS,
            static_cast<long>(request_->timeout_ms()));
  SetOption("set http version to http1", CURLOPT_HTTP_VERSION,
            static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Each failed step above was logged; without them the transfer would run unchecked
  // (no peer check, no timeout, no error text), so it does not run at all.
  if (err_code_ != CURLE_OK) {
    LogError("err_code_ == CURLE_OK");
    response_->set_sdk_error_code(err_code_);
    return false;
  }

  if (request_->verbose()) SetOption("set verbose", CURLOPT_VERBOSE, 1L);

  // A failed append doesn't leave the loop, but it sets err_code_, so the check at the end of
  // Configure keeps a request with a missing header from being sent. `entry` may die after each
  // round because curl_slist_append copies the string.
  for (const auto& [name, value] : request_->headers()) {
    const std::string entry = name + ":" + value;
    if (!AppendCurlSlist(header_list_, entry.c_str())) {
      LogError("failed to %s with error code (%d) %s", "append http header",
               static_cast<int>(CURLE_OUT_OF_MEMORY), "");
      if (err_code_ == CURLE_OK) err_code_ = CURLE_OUT_OF_MEMORY;
    }
  }

  // Upper-casing first lets a method given as "post" match the comparisons below.
  const std::string method = UpperCase(request_->method());
  if (method == "POST" && request_->stream_body()) {
    // A streamed body of unknown size has none to report; ours always know it.
    SetOption("set http post fields", CURLOPT_POSTFIELDSIZE_LARGE,
              static_cast<curl_off_t>(request_->body_size()));
  }
  if (header_list_ != nullptr) {
    // libcurl keeps the pointer instead of copying the list, so header_list_ has to live until the
    // handle is detached.
    SetOption("set http header", CURLOPT_HTTPHEADER, header_list_.get());
  }
  // Lets code holding only the easy handle get back to this record through CURLINFO_PRIVATE.
  SetOption("set private pointer", CURLOPT_PRIVATE, this);
  SetOption("set http url", CURLOPT_URL, request_->url().c_str());

  if (method == "GET") {
    SetOption("set http method", CURLOPT_HTTPGET, 1L);
  } else if (method == "POST") {
    SetOption("set http method", CURLOPT_POST, 1L);
  } else {
    SetOption("set http method", CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  // CURLOPT_POSTFIELDS doesn't copy the data: the request's post_fields must stay unchanged until
  // the transfer ends. The size is passed explicitly, so a body containing zero bytes is sent
  // whole.
  if (!request_->stream_body() && ReadWholeBody()) {
    const std::string& body = request_->post_fields();
    SetOption("set http post fields", CURLOPT_POSTFIELDSIZE_LARGE,
              static_cast<curl_off_t>(body.size()));
    SetOption("set http post fields", CURLOPT_POSTFIELDS, body.data());
  }

  if (err_code_ != CURLE_OK) {
    response_->set_sdk_error_code(err_code_);
    return false;
  }
  return true;
}

// Drains the virtual ReadBody into a local string, then stores it with set_post_fields, where
// Configure picks it up. A body_size of 150 is read in steps of 64, 64 and 22 bytes. If ReadBody
// returns 0 early, the shorter body is kept; an abort or an empty result returns false and leaves
// the request's post_fields as they were.
bool CurlRequest::ReadWholeBody() {
  const std::size_t size = request_->body_size();
  if (size == 0) return false;
  std::string body;
  body.reserve(size);
  char step[kBodyReadStep];
  // Reading stops at the announced size, so a misbehaving subclass cannot grow it.
  while (body.size() < size) {
    bool abort = false;
    const std::size_t want = std::min(kBodyReadStep, size - body.size());
    const std::size_t read = request_->ReadBody(step, want, &abort);
    if (abort) return false;
    if (read == 0) break;
    // The clamp keeps a ReadBody that reports more than it was asked for from making append read
    // past `step`.
    body.append(step, std::min(read, want));
  }
  if (body.empty()) return false;
  request_->set_post_fields(body.data(), body.size());
  return true;
}

bool CurlRequest::Activate() {
  const CURLMcode code = curl_multi_add_handle(multi_, easy_);
  if (code != CURLM_OK) {
    LogError("failed to %s with error code (%d) %s", "add easy handle", static_cast<int>(code),
             curl_multi_strerror(code));
    // The response holds CURLcode values, and a CURLMcode is numbered differently, so the multi
    // error goes to the log only.
    response_->set_sdk_error_code(CURLE_FAILED_INIT);
    return false;
  }
  // Set only after a successful add, so Detach never removes a handle that wasn't added.
  in_multi_ = true;
  return true;
}

void CurlRequest::LogResult(CURLcode result) const {
  if (result == CURLE_OK) return;
  LogDebug("transfer ended with error code (%d) %s", static_cast<int>(result),
           error_buffer_[0] != '\0' ? error_buffer_ : curl_easy_strerror(result));
}

void CurlRequest::UpdateProgress() {
  if (controller_ == nullptr || easy_ == nullptr) return;
  curl_off_t transferred = 0;
  // Starts at -1, libcurl's own value for an unknown length. Both an unknown length and a failed
  // query thus end up as a total of 0 below.
  curl_off_t total = -1;
  std::lock_guard<std::mutex> lock(controller_->mutex);
  if (controller_->is_download) {
    curl_easy_getinfo(easy_, CURLINFO_SIZE_DOWNLOAD_T, &transferred);
    curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
  } else {
    curl_easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &transferred);
    curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &total);
  }
  controller_->transferred_bytes = transferred;
  controller_->total_bytes = total > 0 ? total : 0;
}

void CurlRequest::Detach() {
  // Makes a second call harmless, so Complete can follow an earlier Detach.
  if (!in_multi_) return;
  UpdateProgress();
  curl_multi_remove_handle(multi_, easy_);
  in_multi_ = false;
}

void CurlRequest::Complete() {
  Detach();
  // Freed only after Detach, since the easy handle refers to this list while it is transferring.
  header_list_.reset();
  if (controller_ != nullptr) {
    std::lock_guard<std::mutex> lock(controller_->mutex);
    controller_->active = false;
  }
  // Cancellation is tested first, so a transfer flagged both canceled and timed out reports 204,
  // not 408. With neither flag, both halves are marked completed whatever status the response
  // holds.
  if (canceled_) {
    response_->set_status(kStatusCanceled);
    request_->MarkFailed();
    response_->MarkFailed();
  } else if (timed_out_) {
    response_->set_status(kStatusTimedOut);
    request_->MarkFailed();
    response_->MarkFailed();
  } else {
    request_->MarkCompleted();
    response_->MarkCompleted();
  }
  // Last: the caller may destroy the request, response and transport from here on.
  transport_->FinishTransfer();
}

}  // namespace nimbus::rest
