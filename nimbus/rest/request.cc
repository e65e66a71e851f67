// The outgoing half of an HTTP transfer.
#include "nimbus/rest/request.h"

#include <algorithm>
#include <cstring>

namespace nimbus::rest {
namespace {

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

void Request::set_url(const char* url) { url_ = OrEmpty(url); }

void Request::set_method(const char* method) { method_ = OrEmpty(method); }

void Request::set_post_fields(const char* text) {
  text = OrEmpty(text);
  set_post_fields(text, std::strlen(text));
}

void Request::set_post_fields(const char* data, std::size_t size) {
  // A null pointer gives an empty body whatever size came with it, so assign never reads past the
  // empty literal.
  if (data == nullptr) size = 0;
  post_fields_.assign(data != nullptr ? data : "", size);
  // The rewind keeps read_position_ within the new body; past its end, the unsigned subtraction in
  // ReadBody would wrap.
  read_position_ = 0;
}

void Request::add_header(const char* name, const char* value) {
  headers_.emplace(OrEmpty(name), OrEmpty(value));
}

std::size_t Request::ReadBody(char* buffer, std::size_t capacity, bool* abort) {
  if (abort != nullptr) *abort = false;
  // A 10-byte body read with capacity 4 yields 4, 4, 2, then 0.
  const std::size_t count = std::min(capacity, post_fields_.size() - read_position_);
  if (count > 0) std::memcpy(buffer, post_fields_.data() + read_position_, count);
  read_position_ += count;
  return count;
}

}  // namespace nimbus::rest
