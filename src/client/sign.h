#pragma once
// Request signing and query-string encoding.
#include <string>
#include <string_view>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace client {

// Lower-case hex HMAC-SHA256 of payload keyed with secret.
std::string SignHex(std::string_view secret, std::string_view payload);

// HMAC-SHA256 with its key prepared once: the hash states after the key's inner and outer
// blocks are kept, so that a signature hashes only the payload and looks nothing up (SignHex
// finds the digest and sets the key up again on every call). Gives what SignHex gives. Safe
// from several threads at once (the prepared states are only read).
class Signer {
 public:
  explicit Signer(std::string_view secret);
  ~Signer();
  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;
  std::string Hex(std::string_view payload) const;

 private:
  EVP_MD_CTX* inner_ = nullptr;
  EVP_MD_CTX* outer_ = nullptr;
};

// Percent-encodes everything except the unreserved characters A-Z a-z 0-9 - _ . ~
std::string QueryEscape(std::string_view s);

}  // namespace client
