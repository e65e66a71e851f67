// libcurl's entry points, forwarded to the shared library, which is opened on the first call.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>

#include "curl_on_demand.h"

namespace {

// The library's ABI has kept this name since 2006; the development package links the same file.
constexpr char kLibraryName[] = "libcurl.so.4";
// Holds the pointer that Open() hands to dlopen. It is read once in the process, when Lib() first
// runs, so a later change has no effect.
const char* library_name = kLibraryName;  // set before the first call, or never

// Every entry point the project uses. A missing one fails the link, not a run.
struct CurlLibrary {
  CURLcode (*global_init)(long);
  void (*global_cleanup)();
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  void (*easy_reset)(CURL*);
  // The variadic slots keep the `...` in their types, because calling a variadic function through
  // a pointer to a fixed-argument type is undefined behaviour.
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_pause)(CURL*, int);
  const char* (*easy_strerror)(CURLcode);
  CURLM* (*multi_init)();
  CURLMcode (*multi_cleanup)(CURLM*);
  CURLMcode (*multi_setopt)(CURLM*, CURLMoption, ...);
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd[], unsigned int, int, int*);
  CURLMcode (*multi_wait)(CURLM*, curl_waitfd[], unsigned int, int, int*);
  CURLMcode (*multi_wakeup)(CURLM*);
  CURLMcode (*multi_timeout)(CURLM*, long*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
  const char* (*multi_strerror)(CURLMcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  time_t (*getdate)(const char*, const time_t*);
  // True only when every slot above is bound. After a failure some slots may be null, so each
  // forwarder tests this before it calls through one.
  bool loaded = false;
};

// Fn is deduced as the function type from the slot itself, so the cast follows the member's
// declaration. Nothing checks that declaration against the library: a wrong signature there still
// binds and goes wrong only when called.
template <typename Fn>
bool Bind(void* handle, const char* name, Fn*& slot) {
  slot = reinterpret_cast<Fn*>(dlsym(handle, name));
  return slot != nullptr;
}

CurlLibrary Open() {
  // The empty braces null every pointer, so an early return hands back a table with no stray
  // addresses.
  CurlLibrary lib{};
  // Never closed: curl keeps process-wide state until exit.
  void* handle = dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "libcurl could not be loaded: %s\n", dlerror());
    return lib;
  }
  // The && chain stops at the first name that isn't found and leaves the later slots null. No
  // dlsym call follows the failed one, so the dlerror() below still describes that name.
  lib.loaded = Bind(handle, "curl_global_init", lib.global_init) &&
               Bind(handle, "curl_global_cleanup", lib.global_cleanup) &&
               Bind(handle, "curl_easy_init", lib.easy_init) &&
               Bind(handle, "curl_easy_cleanup", lib.easy_cleanup) &&
               Bind(handle, "curl_easy_reset", lib.easy_reset) &&
               Bind(handle, "curl_easy_setopt", lib.easy_setopt) &&
               Bind(handle, "curl_easy_getinfo", lib.easy_getinfo) &&
               Bind(handle, "curl_easy_perform", lib.easy_perform) &&
               Bind(handle, "curl_easy_pause", lib.easy_pause) &&
               Bind(handle, "curl_easy_strerror", lib.easy_strerror) &&
               Bind(handle, "curl_multi_init", lib.multi_init) &&
               Bind(handle, "curl_multi_cleanup", lib.multi_cleanup) &&
               Bind(handle, "curl_multi_setopt", lib.multi_setopt) &&
               Bind(handle, "curl_multi_add_handle", lib.multi_add_handle) &&
               Bind(handle, "curl_multi_remove_handle", lib.multi_remove_handle) &&
               Bind(handle, "curl_multi_perform", lib.multi_perform) &&
               Bind(handle, "curl_multi_poll", lib.multi_poll) &&
               Bind(handle, "curl_multi_wait", lib.multi_wait) &&
               Bind(handle, "curl_multi_wakeup", lib.multi_wakeup) &&
               Bind(handle, "curl_multi_timeout", lib.multi_timeout) &&
               Bind(handle, "curl_multi_info_read", lib.multi_info_read) &&
               Bind(handle, "curl_multi_strerror", lib.multi_strerror) &&
               Bind(handle, "curl_slist_append", lib.slist_append) &&
               Bind(handle, "curl_slist_free_all", lib.slist_free_all) &&
               Bind(handle, "curl_getdate", lib.getdate);
  if (!lib.loaded) std::fprintf(stderr, "libcurl lacks an entry point: %s\n", dlerror());
  return lib;
}

// Thread-safe once: the first caller opens the library, later ones wait for it.
const CurlLibrary& Lib() {
  // A failed Open() is kept just like a successful one: the message is printed once, nothing is
  // retried, and every later call takes its fallback.
  static const CurlLibrary lib = Open();
  return lib;
}

constexpr char kNotLoaded[] = "libcurl could not be loaded";

// An option's one variadic value, passed on as the type its number's range tells, as the
// library itself reads it.
template <typename Code, typename Handle, typename Option>
Code ForwardOption(Code (*setopt)(Handle*, Option, ...), Handle* handle, Option option,
                   va_list args) {
  // The bounds must be tested in ascending order, since each test relies on the ones before it
  // having failed. CURLOPT_TIMEOUT (13) is below 10000 and is read as long, CURLOPT_URL (10002) as
  // a data pointer, CURLOPT_WRITEFUNCTION (20011) as a function pointer and
  // CURLOPT_INFILESIZE_LARGE (30115) as curl_off_t. The caller must pass exactly that type, so a
  // plain int for a long option breaks va_arg's rule.
  if (option < CURLOPTTYPE_OBJECTPOINT) return setopt(handle, option, va_arg(args, long));
  if (option < CURLOPTTYPE_FUNCTIONPOINT) return setopt(handle, option, va_arg(args, void*));
  if (option < CURLOPTTYPE_OFF_T) return setopt(handle, option, va_arg(args, void (*)()));
  if (option < CURLOPTTYPE_BLOB) return setopt(handle, option, va_arg(args, curl_off_t));
  return setopt(handle, option, va_arg(args, void*));
}

}  // namespace

namespace velmora::curl {

// Stores the pointer without copying the text.
void SetLibraryNameForTesting(const char* name) { library_name = name; }

}  // namespace velmora::curl

extern "C" {

CURLcode curl_global_init(long flags) {
  return Lib().loaded ? Lib().global_init(flags) : CURLE_FAILED_INIT;
}

void curl_global_cleanup() {
  // If no libcurl call came earlier, this test itself opens the library. Cleanup does not unmap
  // it, so the bound pointers stay usable afterwards.
  if (Lib().loaded) Lib().global_cleanup();
}

CURL* curl_easy_init() { return Lib().loaded ? Lib().easy_init() : nullptr; }

void curl_easy_cleanup(CURL* curl) {
  // Null is tested first, so cleaning up a handle that was never created does not open the
  // library.
  if (curl != nullptr && Lib().loaded) Lib().easy_cleanup(curl);
}

void curl_easy_reset(CURL* curl) {
  if (Lib().loaded) Lib().easy_reset(curl);
}

CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  // Returning before va_start means there is no va_end to match on this path.
  if (!Lib().loaded) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  // ForwardOption takes its value out of args, which leaves args indeterminate here; only va_end
  // may follow.
  const CURLcode code = ForwardOption(Lib().easy_setopt, curl, option, args);
  va_end(args);
  return code;
}

// Every kind of information is returned through one pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  if (!Lib().loaded) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  // The caller's pointer may be a long* for CURLINFO_RESPONSE_CODE or a char** for
  // CURLINFO_EFFECTIVE_URL. It is passed on untouched, and the library picks the type to write
  // from info.
  void* out = va_arg(args, void*);
  va_end(args);
  return Lib().easy_getinfo(curl, info, out);
}

CURLcode curl_easy_perform(CURL* curl) {
  return Lib().loaded ? Lib().easy_perform(curl) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_pause(CURL* curl, int bitmask) {
  return Lib().loaded ? Lib().easy_pause(curl, bitmask) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
  // Without the library every code gets this same text, even CURLE_OK. The array has static
  // storage, so the returned pointer stays valid.
  return Lib().loaded ? Lib().easy_strerror(code) : kNotLoaded;
}

CURLM* curl_multi_init() { return Lib().loaded ? Lib().multi_init() : nullptr; }

CURLMcode curl_multi_cleanup(CURLM* multi) {
  // && binds tighter than ?:, so either a null handle or a failed load gives CURLM_BAD_HANDLE.
  return multi != nullptr && Lib().loaded ? Lib().multi_cleanup(multi) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
  // Without the library curl_multi_init returns null, so no valid multi handle can exist and the
  // bad-handle code fits.
  if (!Lib().loaded) return CURLM_BAD_HANDLE;
  va_list args;
  va_start(args, option);
  // Multi options use the same number ranges, so the helper serves both: CURLMOPT_SOCKETFUNCTION
  // (20001) goes on as a function pointer.
  const CURLMcode code = ForwardOption(Lib().multi_setopt, multi, option, args);
  va_end(args);
  return code;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* curl) {
  return Lib().loaded ? Lib().multi_add_handle(multi, curl) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* curl) {
  return Lib().loaded ? Lib().multi_remove_handle(multi, curl) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  // On the fallback *running is not written, so callers must check the code before reading it.
  return Lib().loaded ? Lib().multi_perform(multi, running) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd extra[], unsigned int count, int timeout_ms,
                          int* ready) {
  // The fallback returns at once without waiting for timeout_ms and leaves *ready unwritten. A
  // loop that ignores the code would spin.
  return Lib().loaded ? Lib().multi_poll(multi, extra, count, timeout_ms, ready) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_wait(CURLM* multi, curl_waitfd extra[], unsigned int count, int timeout_ms,
                          int* ready) {
  return Lib().loaded ? Lib().multi_wait(multi, extra, count, timeout_ms, ready) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_wakeup(CURLM* multi) { return Lib().loaded ? Lib().multi_wakeup(multi) : CURLM_BAD_HANDLE; }

CURLMcode curl_multi_timeout(CURLM* multi, long* timeout_ms) {
  return Lib().loaded ? Lib().multi_timeout(multi, timeout_ms) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) {
  // Null is also libcurl's answer when no message is left, so a draining loop simply ends; *queued
  // stays unwritten.
  return Lib().loaded ? Lib().multi_info_read(multi, queued) : nullptr;
}

const char* curl_multi_strerror(CURLMcode code) {
  return Lib().loaded ? Lib().multi_strerror(code) : kNotLoaded;
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  // Null means failure and does not free the list passed in, so callers should keep the old
  // pointer until they have checked the result.
  return Lib().loaded ? Lib().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (list != nullptr && Lib().loaded) Lib().slist_free_all(list);
}

time_t curl_getdate(const char* text, const time_t* unused) {
  // -1 is also what curl_getdate returns for a date it cannot parse, so callers cannot tell the
  // two failures apart.
  return Lib().loaded ? Lib().getdate(text, unused) : -1;
}

}  // extern "C"
