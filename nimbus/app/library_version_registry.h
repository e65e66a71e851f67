// The process-wide app mutex and the registry of library versions behind the user agent.
#pragma once

#include <map>
#include <string>

#include "nimbus/sched/mutex.h"

namespace nimbus {

// The recursive mutex guarding the app registry and the library registry. Lives for the
// whole process.
Mutex& AppMutex();

// Library name -> version, and the user agent built from it ("name/version" pairs in
// byte-wise name order, separated by one space). Created on first use, destroyed with the
// last app. All members take the app mutex; any thread.
class LibraryVersionRegistry {
 public:
  // Records a library version; an identical re-registration changes nothing, a different
  // version logs an override warning. Rebuilds the user agent when anything changed.
  static void RegisterLibrary(const char* library, const char* version);
  // Registers the five default libraries unless that was done since the last Destroy.
  static void RegisterDefaultLibraries();
  // A copy of the current user agent ("" when nothing is registered).
  static std::string GetUserAgent();
  // Drops the registry (and the default-libraries flag).
  static void Destroy();

 private:
  LibraryVersionRegistry() = default;
  static LibraryVersionRegistry& Instance();  // with the app mutex held
  void Rebuild();

  std::map<std::string, std::string> versions_;
  std::string user_agent_;
  bool default_libraries_registered_ = false;
};

}  // namespace nimbus
