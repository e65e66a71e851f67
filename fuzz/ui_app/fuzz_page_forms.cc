// Fuzzes the forms and the text read off a page the browser step fetched: tags, attributes,
// character references, comments and raw-text elements, cut anywhere. Checks the bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "page_forms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const auto forms = tessera_standin::ReadPageForms(html);
  if (forms.size() > tessera_standin::kMaxForms) std::abort();
  for (const auto& form : forms) {
    if (form.fields.size() + form.buttons.size() > tessera_standin::kMaxFields) std::abort();
  }
  if (tessera_standin::PageText(html, 300).size() > 300) std::abort();
  return 0;
}
