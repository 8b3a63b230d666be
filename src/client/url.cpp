/*
 * Parses ws, wss, http and https addresses into host, port, target and the TLS flag. It picks the
 * HTTPS proxy from the environment, honouring NO_PROXY and loopback hosts and turning proxy
 * credentials into a Basic authorization value. Host text is checked so that it cannot break the
 * request line or headers it is later written into.
 */
#include "client/url.h"

#include <arpa/inet.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/text.h"

namespace client {

namespace {

bool validPort(std::string_view p) {
  // At most five digits keeps stoi in range; "65536" is then rejected by the comparison, while
  // "080" is accepted as 80.
  if (p.empty() || p.size() > 5) return false;
  for (char c : p)
    if (c < '0' || c > '9') return false;
  return std::stoi(std::string(p)) <= 65535;
}

// host[:port] with [v6] literals.
bool splitHostPort(std::string_view hp, std::string& host, std::string& port) {
  if (!hp.empty() && hp.front() == '[') {
    auto close = hp.find(']');
    if (close == std::string_view::npos) return false;
    host = std::string(hp.substr(1, close - 1));
    hp.remove_prefix(close + 1);
    // A bare "[]" or "[::1]" with nothing after it: only the empty host fails.
    if (hp.empty()) return !host.empty();
    if (hp.front() != ':') return false;
    port = std::string(hp.substr(1));
    return !host.empty() && validPort(port);
  }
  auto colon = hp.rfind(':');
  if (colon == std::string_view::npos) {
    host = std::string(hp);
  } else {
    host = std::string(hp.substr(0, colon));
    port = std::string(hp.substr(colon + 1));
    if (!validPort(port)) return false;
  }
  // Characters that would start a path, query, fragment or userinfo, or split a header, are
  // rejected in the host.
  return !host.empty() && host.find_first_of("/?#@ ") == std::string::npos && !utils::HasControlCharacter(host);
}

const char* env(const char* upper, const char* lowerName) {
  const char* v = std::getenv(upper);
  // The upper-case variable wins unless it is unset or empty.
  if (!v || !*v) v = std::getenv(lowerName);
  return (v && *v) ? v : nullptr;
}

bool noProxyMatches(const std::string& host) {
  const char* list = env("NO_PROXY", "no_proxy");
  if (!list) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string item = utils::Lower(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
    while (!item.empty() && item.back() == ' ') item.pop_back();
    // Only an entry with exactly one colon loses its port; an entry with more colons is kept
    // whole.
    if (auto c = item.find(':'); c != std::string::npos && item.find(':', c + 1) == std::string::npos)
      item.resize(c);  // host:port entries apply to every port
    if (item.empty()) continue;
    if (item == "*") return true;
    // After the leading dot is dropped, "example.com" matches itself and "api.example.com" (the
    // preceding character is '.'), but not "badexample.com".
    if (item.front() == '.') item.erase(0, 1);
    if (host == item) return true;
    if (host.size() > item.size() && host.compare(host.size() - item.size(), item.size(), item) == 0 &&
        host[host.size() - item.size() - 1] == '.')
      return true;
  }
  return false;
}

}  // namespace

utils::Result<URL> ParseURL(std::string_view text) {
  URL u;
  // Host and target go into request lines and headers: nothing that could end or add one.
  if (utils::HasControlCharacter(text) || text.find(' ') != std::string_view::npos)
    return utils::Fail<URL>("invalid address: it holds a space or a control character");
  auto sep = text.find("://");
  if (sep == std::string_view::npos) return utils::Fail<URL>("invalid address: missing scheme");
  std::string scheme = utils::Lower(text.substr(0, sep));
  if (scheme == "https" || scheme == "wss") {
    u.TLS = true;
    u.Port = "443";
  } else if (scheme == "http" || scheme == "ws") {
    u.Port = "80";
  } else {
    return utils::Fail<URL>("invalid address: unsupported scheme " + scheme);
  }
  std::string_view rest = text.substr(sep + 3);
  auto slash = rest.find_first_of("/?");
  std::string_view hostPort = rest.substr(0, slash);
  u.Target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (!u.Target.empty() && u.Target.front() == '?') u.Target.insert(0, "/");
  std::string port;
  if (!splitHostPort(hostPort, u.Host, port)) return utils::Fail<URL>("invalid address: bad host or port");
  if (!port.empty()) u.Port = port;
  return utils::Ok(std::move(u));
}

std::string SchemeAndHost(std::string_view text) {
  auto [u, err] = ParseURL(text);
  if (err) return "(not a valid address)";
  const std::string scheme = utils::Lower(text.substr(0, text.find("://")));
  // A host holding a colon came from a bracketed IPv6 literal, so the brackets are restored.
  const bool v6 = u.Host.find(':') != std::string::npos;
  return scheme + "://" + (v6 ? "[" + u.Host + "]" : u.Host);
}

bool IsLoopbackHost(std::string_view hostView) {
  const std::string host = utils::Lower(hostView);
  if (host == "localhost") return true;
  unsigned char addr[16];
  // Any IPv4 address whose first byte is 127 counts as loopback.
  if (::inet_pton(AF_INET, host.c_str(), addr) == 1) return addr[0] == 127;
  if (::inet_pton(AF_INET6, host.c_str(), addr) == 1) {
    static const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::equal(addr, addr + 16, kLoopback6);
  }
  return false;
}

std::optional<Proxy> ProxyFor(std::string_view hostView) {
  std::string host = utils::Lower(hostView);
  const char* value = env("HTTPS_PROXY", "https_proxy");
  // Loopback hosts and NO_PROXY matches connect directly even when a proxy is set.
  if (!value || IsLoopbackHost(host) || noProxyMatches(host)) return std::nullopt;
  std::string_view v(value);
  if (auto sep = v.find("://"); sep != std::string_view::npos) v.remove_prefix(sep + 3);
  if (auto slash = v.find('/'); slash != std::string_view::npos) v = v.substr(0, slash);
  Proxy p;
  // rfind lets the credentials themselves contain '@'.
  if (auto at = v.rfind('@'); at != std::string_view::npos) {
    std::string_view cred = v.substr(0, at);
    v.remove_prefix(at + 1);
    // Base64 needs 4 bytes per 3 input bytes rounded up, plus one for the terminating NUL; e.g.
    // "u:p" needs 4 + 1.
    std::vector<unsigned char> out(4 * ((cred.size() + 2) / 3) + 1);
    int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(cred.data()),
                            static_cast<int>(cred.size()));
    p.Authorization = "Basic " + std::string(reinterpret_cast<const char*>(out.data()), n);
  }
  if (!splitHostPort(v, p.Host, p.Port)) return std::nullopt;
  // A proxy given without a port is reached on 80.
  if (p.Port.empty()) p.Port = "80";
  return p;
}

}  // namespace client
