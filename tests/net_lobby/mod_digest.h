// The SHA-256 hex text the mod tests' hooks write and check.
#pragma once

#include <string>

extern "C" {
#include "net/digest/knet_sha256.h"
}

inline std::string sha_hex(const void* data, size_t n) {
  uint8_t d[KNET_SHA256_BYTES];
  char hex[2 * KNET_SHA256_BYTES + 1];
  knet_sha256(data, n, d);
  knet_digest_hex(d, sizeof d, hex);
  return hex;
}
