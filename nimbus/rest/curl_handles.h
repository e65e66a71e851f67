// Owning wrappers for libcurl easy handles, multi handles and header lists.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace nimbus::rest {

struct CurlEasyDeleter {
  void operator()(CURL* easy) const;
};
struct CurlMultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMultiPtr = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// Creates an easy handle; creation and release are serialised process-wide because
// libcurl shares state between handles. Null when libcurl fails. Any thread.
CurlEasyPtr NewCurlEasy();

// Appends one entry to a header list; false (list unchanged) when out of memory.
bool AppendCurlSlist(CurlSlistPtr& list, const char* entry);

}  // namespace nimbus::rest
