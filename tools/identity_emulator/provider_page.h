// The provider page's HTML: the provider's accounts, a new one, Cancel. Plain
// forms, no script, no external resource; every value shown is escaped.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::emulator {

inline constexpr char kProviderPagePath[] = "/emulator/auth/provider";

struct ProviderPageAccount {
  std::string federated_id;
  std::string email;
  std::string display_name;
};

struct ProviderPageView {
  std::string session_id;
  std::string provider_id;
  std::string scopes;
  std::map<std::string, std::string> custom_parameters;
  std::vector<ProviderPageAccount> accounts;
  std::size_t accounts_not_shown = 0;
  // Why the last new-account answer was refused, shown above its form, with the values sent.
  std::string error;
  std::string email;
  std::string display_name;
  std::string photo_url;
};

// Text for an HTML element or a quoted attribute value: & < > " ' as references.
std::string HtmlEscape(std::string_view text);

// The whole page for a live session.
std::string RenderProviderPage(const ProviderPageView& view);

// A page with a heading and one paragraph, no form (unknown session, refusals).
std::string RenderNoticePage(std::string_view title, std::string_view text);

}  // namespace velmora::emulator
