// The server's fixed texts: the OpenAPI document, the documentation page that renders it without loading
// anything from elsewhere, and the licence text.
#pragma once

#include <string_view>

namespace kestrelia::server {

[[nodiscard]] std::string_view openapi_document();
[[nodiscard]] std::string_view docs_page();
// The policy the page is served with: its own inline script and style, nothing from another origin.
[[nodiscard]] std::string_view docs_content_security_policy();
[[nodiscard]] std::string_view license_text();

}  // namespace kestrelia::server
