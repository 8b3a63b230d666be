/*
 * Computes lower-case hex HMAC-SHA256 signatures with OpenSSL and percent-encodes query text.
 * Signer pads the key once and keeps two digest contexts primed with the inner and outer pad
 * blocks. Hex copies those contexts into a fresh context on each call, so the kept ones are never
 * advanced. SignHex gets the same value through OpenSSL's one-shot HMAC.
 */
#include "client/sign.h"

#include <openssl/evp.h>
#include <openssl/crypto.h>
#include <openssl/hmac.h>

#include <algorithm>

namespace client {

namespace {

constexpr size_t kBlock = 64;  // SHA-256's block

// Each byte becomes two digits, high nibble first: 0x3a gives "3a".
std::string hex(const unsigned char* mac, unsigned int len) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out += digits[mac[i] >> 4];
    out += digits[mac[i] & 15];
  }
  return out;
}

}  // namespace

Signer::Signer(std::string_view secret) {
  // HMAC: H((K ^ opad) || H((K ^ ipad) || payload)), K the key padded to a block (hashed first
  // when longer than one).
  unsigned char key[kBlock] = {};
  // A key longer than the 64-byte block is replaced by its 32-byte SHA-256 digest, and the rest of
  // the block stays zero. A shorter key is zero-padded.
  if (secret.size() > kBlock) {
    unsigned int len = 0;
    EVP_Digest(secret.data(), secret.size(), key, &len, EVP_sha256(), nullptr);
  } else {
    std::copy(secret.begin(), secret.end(), key);
  }
  unsigned char pad[kBlock];
  inner_ = EVP_MD_CTX_new();
  outer_ = EVP_MD_CTX_new();
  for (size_t i = 0; i < kBlock; ++i) pad[i] = key[i] ^ 0x36;
  EVP_DigestInit_ex(inner_, EVP_sha256(), nullptr);
  EVP_DigestUpdate(inner_, pad, kBlock);
  for (size_t i = 0; i < kBlock; ++i) pad[i] = key[i] ^ 0x5c;
  EVP_DigestInit_ex(outer_, EVP_sha256(), nullptr);
  EVP_DigestUpdate(outer_, pad, kBlock);
  // The key and pad are wiped from the stack; only the primed contexts carry the key's effect
  // afterwards.
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(pad, sizeof pad);
}

Signer::~Signer() {
  EVP_MD_CTX_free(inner_);
  EVP_MD_CTX_free(outer_);
}

std::string Signer::Hex(std::string_view payload) const {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  // The inner state is copied, fed the payload and finished. The same context is then reset from
  // the outer state and fed that inner digest.
  EVP_MD_CTX_copy_ex(c, inner_);
  EVP_DigestUpdate(c, payload.data(), payload.size());
  EVP_DigestFinal_ex(c, digest, &len);
  EVP_MD_CTX_copy_ex(c, outer_);
  EVP_DigestUpdate(c, digest, len);
  EVP_DigestFinal_ex(c, digest, &len);
  EVP_MD_CTX_free(c);
  return hex(digest, len);
}

std::string SignHex(std::string_view secret, std::string_view payload) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), mac, &len);
  return hex(mac, len);
}

std::string QueryEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Works byte by byte, so each byte of a multi-byte UTF-8 character is encoded on its own: a
  // space gives %20, and "é" gives %C3%A9.
  for (unsigned char c : s) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace client
