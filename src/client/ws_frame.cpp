/*
 * Reads server frame headers and builds client frames in the WebSocket wire format: a two-byte
 * base header, an optional 16- or 64-bit length, and a mask key. ParseHeader looks only at the
 * header; the caller checks that headerBytes plus payloadBytes have arrived. AppendFrame always
 * emits one final masked frame. ClosePayload and ReadClosePayload convert between a close code and
 * its two big-endian bytes.
 */
#include "client/ws_frame.h"

namespace client::ws {

namespace {

bool knownOpcode(uint8_t op) {
  return op == kContinuation || op == kText || op == kBinary || op == kClose || op == kPing || op == kPong;
}

}  // namespace

HeaderStatus ParseHeader(const unsigned char* data, std::size_t n, FrameHeader& out, const char*& why) {
  if (n < 2) return HeaderStatus::kIncomplete;
  const uint8_t b0 = data[0], b1 = data[1];
  out.fin = b0 & 0x80;
  out.opcode = b0 & 0x0f;
  // No extension is negotiated, so any reserved bit is an error.
  if (b0 & 0x70) return why = "reserved bits set", HeaderStatus::kProtocolError;
  if (!knownOpcode(out.opcode)) return why = "unknown opcode", HeaderStatus::kProtocolError;
  if (b1 & 0x80) return why = "masked frame from the server", HeaderStatus::kProtocolError;
  uint64_t len = b1 & 0x7f;
  std::size_t at = 2;
  // Example: length bytes 0x01 0x00 give 256, and the payload starts at offset 4.
  if (len == 126) {
    if (n < 4) return HeaderStatus::kIncomplete;
    len = uint64_t(data[2]) << 8 | data[3];
    at = 4;
  } else if (len == 127) {
    if (n < 10) return HeaderStatus::kIncomplete;
    len = 0;
    for (int i = 0; i < 8; ++i) len = len << 8 | data[2 + i];
    // A 64-bit length must have its top bit clear.
    if (len >> 63) return why = "frame length too large", HeaderStatus::kProtocolError;
    at = 10;
  }
  // Opcodes from kClose upward are control frames; the opcodes accepted above that count are
  // kClose, kPing and kPong.
  if (out.opcode >= kClose && (!out.fin || len > 125))
    return why = "bad control frame", HeaderStatus::kProtocolError;
  out.headerBytes = at;
  out.payloadBytes = len;
  return HeaderStatus::kComplete;
}

// Every length form sets the mask bit. Example: a 300-byte payload gives 0xFE, then 0x01 0x2C.
void AppendFrame(std::string& out, Opcode opcode, std::string_view payload, uint32_t mask) {
  out.push_back(static_cast<char>(0x80 | opcode));
  const uint64_t len = payload.size();
  if (len < 126) {
    out.push_back(static_cast<char>(0x80 | len));
  } else if (len <= 0xffff) {
    out.push_back(static_cast<char>(0x80 | 126));
    out.push_back(static_cast<char>(len >> 8));
    out.push_back(static_cast<char>(len));
  } else {
    out.push_back(static_cast<char>(0x80 | 127));
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>(len >> (8 * i)));
  }
  // The key goes out big-endian, and payload byte i is XORed with key[i % 4].
  const unsigned char key[4] = {static_cast<unsigned char>(mask >> 24), static_cast<unsigned char>(mask >> 16),
                                static_cast<unsigned char>(mask >> 8), static_cast<unsigned char>(mask)};
  out.append(reinterpret_cast<const char*>(key), 4);
  for (std::size_t i = 0; i < payload.size(); ++i)
    out.push_back(static_cast<char>(static_cast<unsigned char>(payload[i]) ^ key[i % 4]));
}

std::string ClosePayload(uint16_t code, std::string_view reason) {
  std::string p;
  p.push_back(static_cast<char>(code >> 8));
  p.push_back(static_cast<char>(code));
  // The two code bytes plus at most 123 reason bytes stay within the 125-byte limit for control
  // frames.
  p.append(reason.substr(0, 123));
  return p;
}

void ReadClosePayload(std::string_view payload, uint16_t& code, std::string_view& reason) {
  // A one-byte payload is also treated as having no code.
  if (payload.size() < 2) {
    code = 0;  // no status code present
    reason = {};
    return;
  }
  code = static_cast<uint16_t>(static_cast<unsigned char>(payload[0]) << 8 | static_cast<unsigned char>(payload[1]));
  // reason views the caller's payload, so it is valid only as long as that payload is.
  reason = payload.substr(2);
}

}  // namespace client::ws
