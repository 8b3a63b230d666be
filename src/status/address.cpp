/*
 * Parses STATUS_ADDR into a host and a port, requires the host to be an IP literal or localhost,
 * and records whether it is a loopback address.
 */
#include "status/address.h"

#include <boost/asio/ip/address.hpp>

#include "base/parse.h"

namespace status {

utils::Result<ListenAddress> ParseListenAddress(std::string_view text) {
  const auto fail = [&](const std::string& why) {
    return utils::Result<ListenAddress>{{}, utils::Error("status address \"" + std::string(text) + "\": " + why)};
  };
  // Split at the last colon, so "[::1]:9100" gives host "[::1]" and port "9100".
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return fail("expected host:port");
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto [number, err] = utils::ParseInt64(port);
  // A sign is refused along with out-of-range numbers, so "+80" and "-0" fail, while "0" asks for
  // any free port.
  if (err || number < 0 || number > 65535 || port.empty() || port.front() == '+' || port.front() == '-')
    return fail("the port must be a number from 0 to 65535");
  ListenAddress out;
  out.port = static_cast<uint16_t>(number);
  out.host = host == "localhost" ? "127.0.0.1" : std::string(host);
  boost::system::error_code ec;
  const auto ip = boost::asio::ip::make_address(out.host, ec);
  if (ec) return fail("the host must be an IP address or localhost");
  out.loopback = ip.is_loopback();
  return {out, utils::Error()};
}

}  // namespace status
