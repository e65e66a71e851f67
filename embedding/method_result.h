// MethodResult: receiver of a decoded method response (success, error, not implemented).
#ifndef EMBEDDING_METHOD_RESULT_H_
#define EMBEDDING_METHOD_RESULT_H_

#include <functional>
#include <string>
#include <utility>

namespace tessera {

// Receives one outcome. Each public call forwards to the matching slot; the
// receiver decides on which thread it may run and whether it accepts more
// than one outcome (the codec delivers at most one per envelope).
template <typename T>
class MethodResult {
 public:
  MethodResult() = default;
  virtual ~MethodResult() = default;
  MethodResult(const MethodResult&) = delete;
  MethodResult& operator=(const MethodResult&) = delete;

  // Success with a result, or with none.
  void Success(const T& result) { SuccessInternal(&result); }
  void Success() { SuccessInternal(nullptr); }

  // Error with code, message and optional details.
  void Error(const std::string& error_code, const std::string& error_message, const T& error_details) {
    ErrorInternal(error_code, error_message, &error_details);
  }
  void Error(const std::string& error_code, const std::string& error_message = "") {
    ErrorInternal(error_code, error_message, nullptr);
  }

  // The method is not handled by the other side.
  void NotImplemented() { NotImplementedInternal(); }

 protected:
  virtual void SuccessInternal(const T* result) = 0;
  virtual void ErrorInternal(const std::string& error_code, const std::string& error_message,
                             const T* error_details) = 0;
  virtual void NotImplementedInternal() = 0;
};

// A MethodResult that forwards to functions; an empty function ignores that
// outcome. The pointers passed on are valid only during the call.
template <typename T>
class MethodResultFunctions : public MethodResult<T> {
 public:
  using SuccessHandler = std::function<void(const T* result)>;
  using ErrorHandler = std::function<void(const std::string& error_code,
                                          const std::string& error_message, const T* error_details)>;
  using NotImplementedHandler = std::function<void()>;

  MethodResultFunctions(SuccessHandler on_success, ErrorHandler on_error,
                        NotImplementedHandler on_not_implemented)
      : on_success_(std::move(on_success)),
        on_error_(std::move(on_error)),
        on_not_implemented_(std::move(on_not_implemented)) {}

 protected:
  void SuccessInternal(const T* result) override {
    if (on_success_) on_success_(result);
  }
  void ErrorInternal(const std::string& error_code, const std::string& error_message,
                     const T* error_details) override {
    if (on_error_) on_error_(error_code, error_message, error_details);
  }
  void NotImplementedInternal() override {
    if (on_not_implemented_) on_not_implemented_();
  }

 private:
  SuccessHandler on_success_;
  ErrorHandler on_error_;
  NotImplementedHandler on_not_implemented_;
};

}  // namespace tessera

#endif  // EMBEDDING_METHOD_RESULT_H_
