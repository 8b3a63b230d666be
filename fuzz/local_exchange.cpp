// The local exchange's request handling, in process (no socket): query and form decoding, the
// signed-request checks, order parameters, the admin API's JSON and the stream targets.
//
// Input: up to four requests separated by lines "--", all sent to one exchange. Each request is
// a first line "<mode> <method> <target>", then the body. Modes: 'S' signs the request with the
// right secret (appending a current timestamp and the signature to the query), 'K' sends the
// right key unsigned, 'W' a wrong key, anything else no key. Every answer must be JSON with a
// status from 100 to 599, and so must the order record.
#include <simdjson.h>

#include <string>
#include <vector>

#include "check.h"
#include "local_exchange/fixture.h"
#include "stream_target.h"

namespace {

void CheckAnswer(const localx::RestAnswer& answer) {
  FUZZ_CHECK(answer.status >= 100 && answer.status <= 599);
  static simdjson::dom::parser parser;
  simdjson::dom::element root;
  auto err = parser.parse(answer.body).get(root);
  if (err) std::fprintf(stderr, "answer is not JSON (%s): %s\n", simdjson::error_message(err), answer.body.c_str());
  FUZZ_CHECK(!err);
}

void Send(localx::Exchange& exchange, std::string_view text) {
  size_t nl = text.find('\n');
  std::string_view head = text.substr(0, nl);
  std::string body(nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1));
  if (head.size() < 2) return;
  const char mode = head[0];
  head.remove_prefix(2);
  size_t space = head.find(' ');
  if (space == std::string_view::npos) return;

  localx::RestRequest request;
  request.method = std::string(head.substr(0, space));
  request.target = std::string(head.substr(space + 1));
  request.body = body;
  if (mode == 'S' || mode == 'K') request.api_key = localx_test::kKey;
  if (mode == 'W') request.api_key = "wrong-key";
  if (mode == 'S') {
    std::string& t = request.target;
    t += t.find('?') == std::string::npos ? "?" : "&";
    t += "timestamp=" + std::to_string(localx::NowMs());
    std::optional<std::string> ignored;
    std::string query = t.substr(t.find('?') + 1);
    std::string payload = localx::WithoutSignature(query, &ignored) + localx::WithoutSignature(body, &ignored);
    t += "&signature=" + localx::HmacSha256Hex(localx_test::kSecret, payload);
  }
  CheckAnswer(localx::HandleRest(exchange, request));

  std::vector<std::string> names;
  bool combined = false;
  if (localx::ParseStreamTarget(request.target, &names, &combined)) {
    for (const std::string& name : names) FUZZ_CHECK(!name.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  localx::Exchange exchange(localx_test::SmallMarket(), localx_test::Options());
  constexpr std::string_view kSeparator = "\n--\n";
  for (int i = 0; i < 4 && !text.empty(); ++i) {
    size_t end = text.find(kSeparator);
    Send(exchange, text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + kSeparator.size());
  }
  if (exchange.OrderCount() > 0) CheckAnswer(localx::RestAnswer{200, exchange.OrdersJson(), 0});
  return 0;
}
