// Test helper: a per-process file size cap, which Windows does not offer. Tests that use it
// are skipped on Windows (see their CMakeLists); using it there fails the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

namespace velmora::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t /*bytes*/) {
    ADD_FAILURE() << "a per-process file size cap exists on Linux only";
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
};

}  // namespace velmora::testing
