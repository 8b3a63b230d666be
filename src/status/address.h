#pragma once
// The listening address of the status page: STATUS_ADDR as host:port.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace status {

struct ListenAddress {
  std::string host;  // an IPv4 or IPv6 address (brackets removed); "localhost" becomes 127.0.0.1
  uint16_t port = 0;  // 0: any free port
  bool loopback = false;
};

// "127.0.0.1:8080", "127.0.0.1:0", "[::1]:9100", "localhost:9100", "0.0.0.0:9100".
// Errors: no port, a port that is not a number up to 65535, a host that is not an address.
utils::Result<ListenAddress> ParseListenAddress(std::string_view text);

}  // namespace status
