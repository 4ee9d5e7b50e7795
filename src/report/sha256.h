#pragma once

// SHA-256 (FIPS 180-4) of a message fed in pieces. The hash itself is the platform's library's
// (platform/platform.h makes one: OpenSSL's EVP, or CNG on Windows), as the AES decryption is.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tsmerge {

inline constexpr std::size_t kSha256Bytes = 32;
using Sha256Digest = std::array<std::uint8_t, kSha256Bytes>;

class Sha256 {
 public:
  virtual ~Sha256() = default;
  // Adds the next bytes of the message.
  virtual void add(std::span<const std::uint8_t> bytes) = 0;
  // The digest of what was added since the last finish, and the start of a new message; nothing
  // when the library failed on any piece of it.
  virtual std::optional<Sha256Digest> finish() = 0;
};

// The digest in lower-case hexadecimal, as sha256sum prints it.
inline std::string hexDigest(const Sha256Digest& digest) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * digest.size());
  for (const std::uint8_t byte : digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

}  // namespace tsmerge
