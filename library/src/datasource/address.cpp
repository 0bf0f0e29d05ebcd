// Reading and checking the service's addresses from their variables.
#include "address.hpp"

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "text.hpp"
#include "zt_core/client/endpoint.hpp"
#include "zt_core/client/port.hpp"
#include "zt_core/text/debug.hpp"

namespace kestrelia::datasource::detail {

namespace address {

// The value as a refusal quotes it: user information, which may hold a password, is not repeated.
std::string quoted(std::string_view value) { return zt_core::text::debug_str(redact_userinfo(value)); }

// "https, or http for a service on this machine"
std::string schemes(const AddressRule& rule) {
  return fmt::format("{}, or {} for a service on this machine", rule.secure_scheme, rule.plain_scheme);
}

// Why `value` cannot be the rule's address, if it cannot.
std::optional<std::string> fault(const AddressRule& rule, std::string_view value) {
  // Every refusal below shows this text or redacts the value itself, so a new message must not
  // print `value` directly.
  const std::string shown = quoted(value);
  // An empty value ends here as well as one of spaces and tabs, because the search finds nothing
  // in either. Only an unset variable leads to the fallback; one that is set but blank is an
  // error.
  if (value.find_first_not_of(" \t") == std::string_view::npos)
    return fmt::format("{} is set to {}, which names no address: set it to your service's address, or unset it to "
                       "use {}", rule.variable, shown, rule.fallback);
  // This has to come before the parse: "localhost:8080" is a well-formed URI whose scheme is
  // "localhost", and would otherwise be refused for a scheme the user never meant to write.
  if (value.find("://") == std::string_view::npos)
    return fmt::format("{} {} has no scheme: write it as {}://{}, or {}://{} for a service on this machine",
                       rule.variable, shown, rule.secure_scheme, redact_userinfo(value), rule.plain_scheme,
                       redact_userinfo(value));
  // The parsed URL is a view into `value`, and so is `scheme` below; both are used only while this
  // call lasts.
  auto url = boost::urls::parse_absolute_uri(value);
  if (!url)
    return fmt::format("{} {} is not a URL such as {}://data.example.com", rule.variable, shown, rule.secure_scheme);
  const std::string_view scheme = url->scheme();
  if (scheme != rule.secure_scheme && scheme != rule.plain_scheme)
    return fmt::format("{} {} has the scheme \"{}\": it takes {}", rule.variable, shown, scheme, schemes(rule));
  if (!url->has_authority() || url->encoded_host().empty())
    return fmt::format("{} {} names no host", rule.variable, shown);
  // An address without a port passes. A written one is checked apart from the parse, since the URL
  // grammar takes digits of any length as a port.
  if (const auto port = zt_core::client::written_port(value); port && !zt_core::client::read_port(*port))
    return fmt::format("{} {} has the port {}, which is no port: {}", rule.variable, shown,
                       zt_core::text::debug_str(*port), zt_core::client::kPortRule);
  if (rule.base_only && (url->has_query() || url->has_fragment()))
    return fmt::format("{} {} holds a query or a fragment, where the request's own path follows: give the "
                       "address alone", rule.variable, shown);
  return std::nullopt;
}

}  // namespace address

zt_core::Result<std::string> service_address(const AddressRule& rule) {
  auto value = env_utf8(rule.variable);
  // The fallback goes through neither fault() nor the trimming below, so a rule's fallback has to
  // be written in its final form, without a trailing "/".
  if (!value) return zt_core::client::endpoint(rule.fallback);
  if (auto refused = address::fault(rule, *value)) return zt_core::fail(std::move(*refused));
  std::string_view address = *value;
  // A base the paths follow is joined with one "/", however many the variable ends with.
  if (rule.base_only)
    while (address.ends_with('/')) address.remove_suffix(1);
  return zt_core::client::endpoint(address);
}

// The note starts with a space and is bracketed, so a caller can append it straight to a message.
// The variable is read again here, and a set variable with only `unreachable` true gives no note.
std::string address_note(const AddressRule& rule, bool unreachable, bool refused_address) {
  const auto value = env_utf8(rule.variable);
  if (!value && unreachable)
    return fmt::format(" ({} is not set, so {} was looked for at {}: set it to your service's address)",
                       rule.variable, rule.what, rule.fallback);
  if (value && refused_address) return fmt::format(" ({} is {})", rule.variable, address::quoted(*value));
  return {};
}

}  // namespace kestrelia::datasource::detail
