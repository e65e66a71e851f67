// Baseline for the HTTP benchmarks: JSON POSTs on one reused plain curl easy handle.
#pragma once

#include <curl/curl.h>

#include <string>

namespace velmora::bench {

// Owns one easy handle, kept across requests so that its connection is reused as a
// client's would be. Use from one thread at a time.
class PlainCurlClient {
 public:
  PlainCurlClient() : easy_(curl_easy_init()), headers_(curl_slist_append(nullptr, "Content-Type: application/json")) {
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &PlainCurlClient::Collect);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &reply_);
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  }
  ~PlainCurlClient() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(easy_);
  }
  PlainCurlClient(const PlainCurlClient&) = delete;
  PlainCurlClient& operator=(const PlainCurlClient&) = delete;

  // Sets where the next Perform posts and what; both strings must outlive those calls.
  void Prepare(const std::string& url, const char* body) {
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body);
  }
  // Blocks for the reply; true when it came with status 200. The body is in reply().
  [[nodiscard]] bool Perform() {
    reply_.clear();
    long status = 0;
    return curl_easy_perform(easy_) == CURLE_OK &&
           curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
  }
  [[nodiscard]] bool Post(const std::string& url, const std::string& body) {
    Prepare(url, body.c_str());
    return Perform();
  }
  // The body of the last reply.
  const std::string& reply() const { return reply_; }

 private:
  static size_t Collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  }

  CURL* easy_;
  curl_slist* headers_;
  std::string reply_;
};

}  // namespace velmora::bench
