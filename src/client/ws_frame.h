#pragma once
// The WebSocket framing of a client connection: reading the frames a server
// sends out of a byte buffer, and writing our own frames (masked, as a client
// must). Pure functions over the caller's memory: no state, no locks, no
// allocation besides the output string of AppendFrame.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace client::ws {

enum Opcode : uint8_t { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

// Close codes we send.
inline constexpr uint16_t kCloseNormal = 1000;
inline constexpr uint16_t kCloseProtocolError = 1002;
inline constexpr uint16_t kCloseTooBig = 1009;

struct FrameHeader {
  uint8_t opcode = 0;
  bool fin = false;
  std::size_t headerBytes = 0;  // where the payload starts
  uint64_t payloadBytes = 0;
};

enum class HeaderStatus { kIncomplete, kComplete, kProtocolError };

// Reads the header of the frame at data[0, n). kComplete: out describes it (its
// payload may still be incomplete). kProtocolError: what a server may not send
// (reserved bits, an unknown opcode, a masked frame, a control frame that is
// fragmented or longer than 125 bytes, a length above 2^63); why names it.
HeaderStatus ParseHeader(const unsigned char* data, std::size_t n, FrameHeader& out, const char*& why);

// Appends one whole frame (fin set) with this payload, masked with mask.
void AppendFrame(std::string& out, Opcode opcode, std::string_view payload, uint32_t mask);

// A close frame's payload: the code (network order) and reason.
std::string ClosePayload(uint16_t code, std::string_view reason = {});

// The code and reason of a received close frame's payload (code 0 when it has none).
void ReadClosePayload(std::string_view payload, uint16_t& code, std::string_view& reason);

}  // namespace client::ws
