// Owning wrappers for libcurl handles.
#include "nimbus/rest/curl_handles.h"

#include <mutex>

namespace nimbus::rest {
namespace {

std::mutex& EasyHandleMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

void CurlEasyDeleter::operator()(CURL* easy) const {
  std::lock_guard<std::mutex> lock(EasyHandleMutex());
  curl_easy_cleanup(easy);
}

CurlEasyPtr NewCurlEasy() {
  std::lock_guard<std::mutex> lock(EasyHandleMutex());
  return CurlEasyPtr(curl_easy_init());
}

bool AppendCurlSlist(CurlSlistPtr& list, const char* entry) {
  curl_slist* grown = curl_slist_append(list.get(), entry);
  if (grown == nullptr) return false;
  // curl_slist_append returns the same head once the list exists.
  list.release();
  list.reset(grown);
  return true;
}

}  // namespace nimbus::rest
