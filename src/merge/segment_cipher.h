#pragma once

// Decryption of one AES-128 encrypted segment (RFC 8216, 4.3.2.4): CBC over the whole file, with
// PKCS#7 padding (RFC 5652, 6.3). The block cipher itself is the platform's library's
// (platform/platform.h makes one); what is here is the part every platform shares: pieces of any
// size, the last block held back for the padding, the padding checked and stripped.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace tsmerge {

inline constexpr std::size_t kAesBlockBytes = 16;

// An AES-128 key or a CBC initialization vector.
using AesBlock = std::array<std::uint8_t, kAesBlockBytes>;

// AES-128-CBC decryption of whole blocks, the chain running on from call to call.
class CbcBlockDecryptor {
 public:
  virtual ~CbcBlockDecryptor() = default;
  // Decrypts blocks (a multiple of 16 bytes long) in place; false when the library fails.
  virtual bool decryptBlocks(std::span<std::uint8_t> blocks) = 0;
};

enum class CipherProblem {
  LibraryFailed,   // the system's cryptography could not be set up or failed
  NoFrontRoom,     // a piece shorter than SegmentDecryptor::kFrontRoom
  Empty,           // no ciphertext at all: not even the padding block
  NotWholeBlocks,  // a length that is not a multiple of 16 bytes
  BadPadding,      // the last block does not end in valid PKCS#7 padding: wrong key or IV
};

// A short English reason ("bad padding: wrong key or IV?"); the hosts word the rest.
std::string cipherProblemReason(CipherProblem problem);

// Plaintext: a part of the piece handed in, or why there is none.
struct CipherResult {
  std::span<std::uint8_t> plaintext;
  std::optional<CipherProblem> problem;
  bool ok() const { return !problem.has_value(); }
};

// Decrypts one segment fed in pieces of any size, in place in the caller's buffer. Each piece
// begins with kFrontRoom bytes of room, followed by the next ciphertext; the decryptor puts what it
// held back from the piece before (the last whole block, which may end in padding, and a part
// block) into the end of that room, decrypts in place and returns the plaintext now certain,
// a part of the piece. So a reader reads each piece of a file at offset kFrontRoom of its buffer
// and copies no more than those few bytes.
class SegmentDecryptor {
 public:
  // Room for one held block and a part block.
  static constexpr std::size_t kFrontRoom = 2 * kAesBlockBytes;

  // A decryptor over the platform's block cipher for one segment's key and IV; with none (the
  // library failed) every call answers LibraryFailed.
  explicit SegmentDecryptor(std::unique_ptr<CbcBlockDecryptor> blocks);

  // The next piece: kFrontRoom bytes of room, then ciphertext (possibly none).
  CipherResult update(std::span<std::uint8_t> piece);
  // The last piece (its ciphertext may be empty): decrypts what is left, checks and strips the
  // padding. The plaintext returned ends the segment.
  CipherResult finish(std::span<std::uint8_t> piece);

 private:
  CipherResult decrypt(std::span<std::uint8_t> piece, bool last);

  std::unique_ptr<CbcBlockDecryptor> blocks_;
  std::array<std::uint8_t, kFrontRoom> held_{};
  std::size_t heldBytes_ = 0;
};

}  // namespace tsmerge
