#pragma once
// Exchange addresses and the HTTP proxy taken from the environment.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace client {

struct URL {
  bool TLS = false;    // https:// or wss://
  std::string Host;    // without brackets for IPv6 literals
  std::string Port;    // the scheme's default when not given
  std::string Target;  // path and query, "/" when empty
};

// Accepts http://, https://, ws:// and wss:// addresses with an optional port.
utils::Result<URL> ParseURL(std::string_view text);

struct Proxy {
  std::string Host, Port;
  std::string Authorization;  // "Basic ..." when the proxy address carries user:password
};

// The proxy for a connection to host: HTTPS_PROXY (or https_proxy) when set,
// except for loopback hosts and hosts matched by NO_PROXY (or no_proxy: a
// comma-separated list of host names or domain suffixes, "*" for all).
std::optional<Proxy> ProxyFor(std::string_view host);

}  // namespace client
