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

// "scheme://host" of an address, for logs and pages: the port, the path and the query (which
// may hold a token, as a webhook's does) are left out. "(not a valid address)" when it does
// not parse.
std::string SchemeAndHost(std::string_view text);

// Whether host is a loopback address: an IPv4 literal in 127.0.0.0/8, ::1 (either without
// brackets), or "localhost". A name that merely starts with "127." is not.
bool IsLoopbackHost(std::string_view host);

struct Proxy {
  std::string Host, Port;
  std::string Authorization;  // "Basic ..." when the proxy address carries user:password
};

// The proxy for a connection to host: HTTPS_PROXY (or https_proxy) when set,
// except for loopback hosts and hosts matched by NO_PROXY (or no_proxy: a
// comma-separated list of host names or domain suffixes, "*" for all).
std::optional<Proxy> ProxyFor(std::string_view host);

}  // namespace client
