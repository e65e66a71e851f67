// MethodCall: a method name and its optional arguments.
#ifndef EMBEDDING_METHOD_CALL_H_
#define EMBEDDING_METHOD_CALL_H_

#include <memory>
#include <string>
#include <utility>

namespace tessera {

// Owns its arguments. A decoded call always carries arguments (possibly a null
// value); a call built in code may have none.
template <typename T>
class MethodCall {
 public:
  MethodCall(const std::string& method_name, std::unique_ptr<T> arguments)
      : method_name_(method_name), arguments_(std::move(arguments)) {}
  MethodCall(const MethodCall&) = delete;
  MethodCall& operator=(const MethodCall&) = delete;

  const std::string& method_name() const { return method_name_; }
  // The arguments, or null when there are none.
  const T* arguments() const { return arguments_.get(); }

 private:
  std::string method_name_;
  std::unique_ptr<T> arguments_;
};

}  // namespace tessera

#endif  // EMBEDDING_METHOD_CALL_H_
