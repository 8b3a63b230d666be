// The WebSocket framing: server frames read from raw bytes, our own frames written masked.
#include <gtest/gtest.h>

#include <string>

#include "client/ws_frame.h"

namespace {

using client::ws::HeaderStatus;

// Wraps ParseHeader for string input. The reason text it returns through why is dropped, so only
// the status and the header fields are checked.
HeaderStatus parse(const std::string& bytes, client::ws::FrameHeader& h) {
  const char* why = "";
  return client::ws::ParseHeader(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), h, why);
}

// A cut header must give kIncomplete rather than an error, so that the reader can wait for more
// bytes. Frames a server may not send give kProtocolError.
TEST(WsFrame, HeadersOfEveryLengthFormAndWhatAServerMayNotSend) {
  struct Case {
    const char* name;
    std::string bytes;
    HeaderStatus want;
    // The zero defaults stand for cases that are not complete, whose header fields are never
    // compared.
    uint8_t opcode = 0;
    bool fin = false;
    size_t headerBytes = 0;
    uint64_t payloadBytes = 0;
  } cases[] = {
      {"one byte", std::string("\x81", 1), HeaderStatus::kIncomplete},
      {"short text", std::string("\x81\x05", 2), HeaderStatus::kComplete, 1, true, 2, 5},
      {"16-bit length", std::string("\x82\x7e\x01\x00", 4), HeaderStatus::kComplete, 2, true, 4, 256},
      {"16-bit length cut", std::string("\x82\x7e\x01", 3), HeaderStatus::kIncomplete},
      {"64-bit length", std::string("\x01\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10), HeaderStatus::kComplete, 1,
       false, 10, 65536},
      {"64-bit length cut", std::string("\x01\x7f\x00\x00\x00", 5), HeaderStatus::kIncomplete},
      {"64-bit length with the top bit", std::string("\x82\x7f\x80\x00\x00\x00\x00\x00\x00\x00", 10),
       HeaderStatus::kProtocolError},
      {"ping", std::string("\x89\x00", 2), HeaderStatus::kComplete, 9, true, 2, 0},
      {"reserved bit", std::string("\xc1\x00", 2), HeaderStatus::kProtocolError},
      {"unknown opcode", std::string("\x83\x00", 2), HeaderStatus::kProtocolError},
      {"masked by the server", std::string("\x81\x81", 2), HeaderStatus::kProtocolError},
      {"fragmented ping", std::string("\x09\x00", 2), HeaderStatus::kProtocolError},
      {"ping over 125 bytes", std::string("\x89\x7e\x00\x7e", 4), HeaderStatus::kProtocolError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client::ws::FrameHeader h;
    ASSERT_EQ(parse(c.bytes, h), c.want);
    // Only a complete header has defined fields to compare.
    if (c.want != HeaderStatus::kComplete) continue;
    EXPECT_EQ(h.opcode, c.opcode);
    EXPECT_EQ(h.fin, c.fin);
    EXPECT_EQ(h.headerBytes, c.headerBytes);
    EXPECT_EQ(h.payloadBytes, c.payloadBytes);
  }
}

// Our frames carry the mask bit and the key, and the payload unmasks to what was given.
TEST(WsFrame, FramesWeWriteAreMaskedAndUnmaskToThePayload) {
  // Sizes 125, 126 and 70000 fall on either side of the points where the length form changes, and
  // 0 gives a frame with nothing after the key.
  for (size_t size : {0u, 5u, 125u, 126u, 70000u}) {
    SCOPED_TRACE(size);
    std::string payload(size, '\0');
    // A repeating alphabet makes any byte that is out of place or left unmasked show as a
    // mismatch.
    for (size_t i = 0; i < size; ++i) payload[i] = static_cast<char>('a' + i % 26);
    std::string out;
    client::ws::AppendFrame(out, client::ws::kPong, payload, 0x12345678);
    // Six bytes is the smallest masked frame: the two header bytes and the four-byte key, as for
    // size 0.
    ASSERT_GE(out.size(), 6u);
    EXPECT_EQ(static_cast<unsigned char>(out[0]), 0x8a);
    EXPECT_TRUE(static_cast<unsigned char>(out[1]) & 0x80);
    // Example: 70000 is over 0xffff, so the header takes 10 bytes and the frame 10 + 4 + 70000.
    const size_t header = size < 126 ? 2 : size <= 0xffff ? 4 : 10;
    ASSERT_EQ(out.size(), header + 4 + size);
    const unsigned char key[4] = {0x12, 0x34, 0x56, 0x78};
    // The key is written high byte first, so 0x12345678 appears as the bytes 12 34 56 78 right
    // after the length.
    EXPECT_EQ(std::string(out, header, 4), std::string(reinterpret_cast<const char*>(key), 4));
    std::string unmasked = out.substr(header + 4);
    // Masking is a XOR with key byte i % 4, so a second XOR gives back the payload.
    for (size_t i = 0; i < unmasked.size(); ++i) unmasked[i] = static_cast<char>(unmasked[i] ^ key[i % 4]);
    EXPECT_EQ(unmasked, payload);
  }
}

TEST(WsFrame, ClosePayloads) {
  const std::string p = client::ws::ClosePayload(1008, "Too many requests");
  // Starting the code at 1 makes the reset to 0 on an empty payload visible.
  uint16_t code = 1;
  std::string_view reason;
  client::ws::ReadClosePayload(p, code, reason);
  EXPECT_EQ(code, 1008);
  EXPECT_EQ(reason, "Too many requests");
  // An empty payload must clear both the code and the reason, not leave the earlier values.
  client::ws::ReadClosePayload("", code, reason);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(reason.empty());
}

}  // namespace
