// TesseraProject: where the compiled UI application lies and how its entry point is started.
#ifndef EMBEDDING_TESSERA_PROJECT_H_
#define EMBEDDING_TESSERA_PROJECT_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tessera {

// A plain value, copied into whoever starts an engine. Paths stay as given
// (relative ones are the engine's to resolve).
class TesseraProject {
 public:
  // Paths formed under `base`: base + "\tessera_assets", "\icudtl.dat", "\app.so".
  explicit TesseraProject(const std::wstring& base)
      : TesseraProject(base + L"\\tessera_assets", base + L"\\icudtl.dat", base + L"\\app.so") {}
  TesseraProject(std::wstring assets_path, std::wstring icu_data_path, std::wstring aot_library_path)
      : assets_path_(std::move(assets_path)),
        icu_data_path_(std::move(icu_data_path)),
        aot_library_path_(std::move(aot_library_path)) {}

  const std::wstring& assets_path() const { return assets_path_; }
  const std::wstring& icu_data_path() const { return icu_data_path_; }
  const std::wstring& aot_library_path() const { return aot_library_path_; }

  // Empty means the UI application's default entry point.
  const std::string& entry_point() const { return entry_point_; }
  void set_entry_point(std::string entry_point) { entry_point_ = std::move(entry_point); }

  // UTF-8 arguments handed to the entry point, in order.
  const std::vector<std::string>& entry_point_arguments() const { return entry_point_arguments_; }
  void set_entry_point_arguments(std::vector<std::string> arguments) {
    entry_point_arguments_ = std::move(arguments);
  }

  // Passed through to the engine unchanged.
  int32_t engine_option_a() const { return engine_option_a_; }
  void set_engine_option_a(int32_t value) { engine_option_a_ = value; }
  int32_t engine_option_b() const { return engine_option_b_; }
  void set_engine_option_b(int32_t value) { engine_option_b_ = value; }

 private:
  std::wstring assets_path_;
  std::wstring icu_data_path_;
  std::wstring aot_library_path_;
  std::string entry_point_;
  std::vector<std::string> entry_point_arguments_;
  int32_t engine_option_a_ = 0;
  int32_t engine_option_b_ = 0;
};

}  // namespace tessera

#endif  // EMBEDDING_TESSERA_PROJECT_H_
