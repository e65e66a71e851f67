// ParserPool: JSON parsers built from one schema, lent out one at a time and reused.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "flatbuffers/idl.h"

namespace nimbus::rest {

// Building a parser means parsing the schema text, which costs far more than
// parsing a typical body; the pool keeps parsers that parsed a body successfully
// for the next one. A parser whose parse failed is never returned (its state after
// an error is not meant for reuse). Thread-safe.
class ParserPool {
 public:
  // Idle parsers kept at most; more are freed on release.
  static constexpr std::size_t kMaxIdle = 4;

  // Builds a first parser now, so a broken schema is logged here.
  ParserPool(std::string schema, const flatbuffers::IDLOptions& options);
  ParserPool(const ParserPool&) = delete;
  ParserPool& operator=(const ParserPool&) = delete;

  // An idle parser, or a new one. Null when the schema does not parse.
  std::unique_ptr<flatbuffers::Parser> Acquire();
  // Takes back a parser whose last parse succeeded; its buffer is freed first.
  void Release(std::unique_ptr<flatbuffers::Parser> parser);

  bool schema_ok() const { return schema_ok_; }

 private:
  std::unique_ptr<flatbuffers::Parser> Build() const;

  const std::string schema_;
  const flatbuffers::IDLOptions options_;
  bool schema_ok_ = false;
  std::mutex mutex_;
  std::vector<std::unique_ptr<flatbuffers::Parser>> idle_;
};

}  // namespace nimbus::rest
