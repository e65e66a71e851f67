// ParserPool: JSON parsers built from one schema, lent out one at a time and reused.
#include "nimbus/rest/parser_pool.h"

#include <utility>

#include "nimbus/log/log.h"

namespace nimbus::rest {

ParserPool::ParserPool(std::string schema, const flatbuffers::IDLOptions& options)
    : schema_(std::move(schema)), options_(options) {
  auto parser = std::make_unique<flatbuffers::Parser>(options_);
  if (!parser->Parse(schema_.c_str())) {
    LogError("parse_status");
    LogError("%s", parser->error_.c_str());
    return;
  }
  schema_ok_ = true;
  idle_.push_back(std::move(parser));
}

std::unique_ptr<flatbuffers::Parser> ParserPool::Build() const {
  auto parser = std::make_unique<flatbuffers::Parser>(options_);
  if (!parser->Parse(schema_.c_str())) return nullptr;
  return parser;
}

std::unique_ptr<flatbuffers::Parser> ParserPool::Acquire() {
  if (!schema_ok_) return nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      std::unique_ptr<flatbuffers::Parser> parser = std::move(idle_.back());
      idle_.pop_back();
      return parser;
    }
  }
  return Build();
}

void ParserPool::Release(std::unique_ptr<flatbuffers::Parser> parser) {
  if (parser == nullptr) return;
  // The next body starts from an empty builder; a large body's memory is not kept.
  parser->builder_.Reset();
  std::lock_guard<std::mutex> lock(mutex_);
  if (idle_.size() < kMaxIdle) idle_.push_back(std::move(parser));
}

}  // namespace nimbus::rest
