// Renders the provider page and its notices.
#include "tools/identity_emulator/provider_page.h"

namespace velmora::emulator {
namespace {

constexpr char kStyle[] =
    "body{font-family:sans-serif;margin:2em auto;max-width:32em;padding:0 1em}"
    "form{margin:.5em 0}label{display:block;margin-top:.5em}"
    "input[type=email],input[type=text],input[type=url]{width:100%;box-sizing:border-box}"
    "ul{list-style:none;padding:0}.error{color:#a00}.request{color:#555}";

std::string Head(std::string_view title) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         HtmlEscape(title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n<main>\n";
}

constexpr char kFoot[] = "</main>\n</body>\n</html>\n";

std::string Hidden(std::string_view name, std::string_view value) {
  return "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + HtmlEscape(value) +
         "\">\n";
}

std::string FormStart(const ProviderPageView& view, std::string_view action,
                      std::string_view css_class) {
  return "<form method=\"post\" action=\"" + std::string(kProviderPagePath) + "\" class=\"" +
         std::string(css_class) + "\">\n" + Hidden("sessionId", view.session_id) +
         Hidden("action", action);
}

std::string Input(std::string_view id, std::string_view type, std::string_view label,
                  std::string_view value, std::string_view extra) {
  return "<label for=\"" + std::string(id) + "\">" + std::string(label) + "</label>\n<input id=\"" +
         std::string(id) + "\" name=\"" + std::string(id) + "\" type=\"" + std::string(type) +
         "\" value=\"" + HtmlEscape(value) + "\"" + std::string(extra) + ">\n";
}

}  // namespace

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string RenderProviderPage(const ProviderPageView& view) {
  std::string page = Head("Sign in with " + view.provider_id);
  page += "<h1>Sign in with " + HtmlEscape(view.provider_id) + "</h1>\n";
  page += "<p>The identity emulator plays this provider: choose the account to continue with.</p>\n";
  if (!view.scopes.empty()) {
    page += "<p class=\"request\">Access asked for: " + HtmlEscape(view.scopes) + "</p>\n";
  }
  if (!view.custom_parameters.empty()) {
    page += "<p class=\"request\">Parameters:";
    for (const auto& [name, value] : view.custom_parameters) {
      // Appended piece by piece: g++ 12 at -O3 misreads " " + a temporary (-Wrestrict).
      page.push_back(' ');
      page += HtmlEscape(name);
      page.push_back('=');
      page += HtmlEscape(value);
    }
    page += "</p>\n";
  }
  if (!view.accounts.empty()) {
    page += "<h2>Accounts</h2>\n<ul class=\"accounts\">\n";
    for (const ProviderPageAccount& account : view.accounts) {
      const std::string& shown =
          !account.email.empty() ? account.email
          : !account.display_name.empty() ? account.display_name : account.federated_id;
      page += "<li>\n" + FormStart(view, "account", "account") +
              Hidden("federatedId", account.federated_id);
      if (!account.display_name.empty()) {
        page += "<span class=\"name\">" + HtmlEscape(account.display_name) + "</span>\n";
      }
      page += "<button type=\"submit\">Continue as " + HtmlEscape(shown) + "</button>\n</form>\n</li>\n";
    }
    page += "</ul>\n";
    if (view.accounts_not_shown > 0) {
      page += "<p class=\"request\">" + std::to_string(view.accounts_not_shown) +
              " more accounts are not shown.</p>\n";
    }
  }
  page += "<h2>New account</h2>\n";
  if (!view.error.empty()) {
    page += "<p class=\"error\" role=\"alert\">" + HtmlEscape(view.error) + "</p>\n";
  }
  page += FormStart(view, "new", "new") +
          Input("email", "email", "E-mail", view.email, " required autocomplete=\"email\"") +
          Input("displayName", "text", "Display name", view.display_name, "") +
          Input("photoUrl", "url", "Photo URL", view.photo_url, "") +
          "<button type=\"submit\">Continue</button>\n</form>\n";
  page += FormStart(view, "cancel", "cancel") + "<button type=\"submit\">Cancel</button>\n</form>\n";
  return page + kFoot;
}

std::string RenderNoticePage(std::string_view title, std::string_view text) {
  return Head(title) + "<h1>" + HtmlEscape(title) + "</h1>\n<p>" + HtmlEscape(text) + "</p>\n" +
         kFoot;
}

}  // namespace velmora::emulator
