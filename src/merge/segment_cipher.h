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
  NoRoom,          // a buffer of kHeldMost bytes or fewer, or ciphertext not read into nextRoom()
  Empty,           // no ciphertext at all: not even the padding block
  NotWholeBlocks,  // a length that is not a multiple of 16 bytes
  BadPadding,      // the last block does not end in valid PKCS#7 padding: wrong key or IV
};

// A short English reason ("bad padding after decryption (wrong key or IV?)"); the hosts word the
// rest.
std::string cipherProblemReason(CipherProblem problem);

// Plaintext at the front of the caller's buffer, or why there is none.
struct CipherResult {
  std::span<std::uint8_t> plaintext;
  std::optional<CipherProblem> problem;
  bool ok() const { return !problem.has_value(); }
};

// Decrypts one segment read in pieces of any size, in place in the reader's own buffer, the
// plaintext of each piece at the buffer's front. The last whole block read so far may end in the
// padding and a part block cannot be decrypted yet, so each piece holds back up to kHeldMost
// bytes; nextRoom() puts them back at the front of the buffer and gives the room behind them for
// the next ciphertext. A reader's round:
//
//   std::span<std::uint8_t> room = decryptor.nextRoom(buffer);
//   std::size_t n = read(room);                        // up to room.size() bytes
//   CipherResult r = atEnd ? decryptor.finish(buffer, n) : decryptor.update(buffer, n);
//   // r.plaintext == buffer.first(r.plaintext.size())
//
// So the buffer is filled to all but its held bytes, and only those (31 at most) are copied.
class SegmentDecryptor {
 public:
  // The most bytes held back from one piece for the next: one block and a part block.
  static constexpr std::size_t kHeldMost = 2 * kAesBlockBytes - 1;

  // A decryptor over the platform's block cipher for one segment's key and IV; with none (the
  // library failed) every call answers LibraryFailed.
  explicit SegmentDecryptor(std::unique_ptr<CbcBlockDecryptor> blocks);

  // Puts what was held back at the front of buffer and returns the room behind it for the next
  // ciphertext; nothing when buffer is not longer than kHeldMost.
  std::span<std::uint8_t> nextRoom(std::span<std::uint8_t> buffer);
  // ciphertextBytes were read into the room nextRoom() gave in buffer: decrypts them in place with
  // the held bytes and returns the plaintext now certain.
  CipherResult update(std::span<std::uint8_t> buffer, std::size_t ciphertextBytes);
  // The same for the segment's last piece (ciphertextBytes may be 0): decrypts what is left,
  // checks and strips the padding. The plaintext returned ends the segment.
  CipherResult finish(std::span<std::uint8_t> buffer, std::size_t ciphertextBytes);

 private:
  CipherResult decrypt(std::span<std::uint8_t> buffer, std::size_t ciphertextBytes, bool last);

  std::unique_ptr<CbcBlockDecryptor> blocks_;
  std::array<std::uint8_t, kHeldMost> held_{};
  std::size_t heldBytes_ = 0;
  bool roomGiven_ = false;  // the held bytes are at the front of the buffer nextRoom() was given
};

}  // namespace tsmerge
