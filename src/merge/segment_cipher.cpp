/*
 * Decrypts one AES-128-CBC segment piece by piece inside the caller's buffer. nextRoom() copies
 * the held-back bytes to the buffer's front and arms the next call. update() and finish() both run
 * decrypt(), which decrypts every whole block but the last and keeps that block and any part block
 * for the next round. finish() decrypts the rest and checks and strips the PKCS#7 padding, so each
 * update or finish needs its own nextRoom() first.
 */
#include "merge/segment_cipher.h"

#include <cstring>
#include <utility>

namespace tsmerge {

std::string cipherProblemReason(CipherProblem problem) {
  switch (problem) {
    case CipherProblem::LibraryFailed:
      return "the system's AES-128 decryption failed";
    case CipherProblem::NoRoom:
      return "no room for the ciphertext in the buffer";
    case CipherProblem::Empty:
      return "empty: an encrypted segment holds at least one block";
    case CipherProblem::NotWholeBlocks:
      return "not a whole number of 16-byte blocks";
    case CipherProblem::BadPadding:
      return "bad padding after decryption (wrong key or IV?)";
  }
  return "unknown problem";
}

SegmentDecryptor::SegmentDecryptor(std::unique_ptr<CbcBlockDecryptor> blocks)
    : blocks_(std::move(blocks)) {}

std::span<std::uint8_t> SegmentDecryptor::nextRoom(std::span<std::uint8_t> buffer) {
  // The buffer must be longer than kHeldMost (31), so room is left behind the held bytes; a
  // decrypt that has no nextRoom() before it fails with NoRoom.
  roomGiven_ = buffer.size() > kHeldMost;
  if (!roomGiven_) return {};
  std::memcpy(buffer.data(), held_.data(), heldBytes_);
  return buffer.subspan(heldBytes_);
}

CipherResult SegmentDecryptor::update(std::span<std::uint8_t> buffer,
                                      std::size_t ciphertextBytes) {
  return decrypt(buffer, ciphertextBytes, false);
}

CipherResult SegmentDecryptor::finish(std::span<std::uint8_t> buffer,
                                      std::size_t ciphertextBytes) {
  return decrypt(buffer, ciphertextBytes, true);
}

CipherResult SegmentDecryptor::decrypt(std::span<std::uint8_t> buffer,
                                       std::size_t ciphertextBytes, bool last) {
  if (!blocks_) return {{}, CipherProblem::LibraryFailed};
  if (!roomGiven_ || ciphertextBytes > buffer.size() - heldBytes_) {
    return {{}, CipherProblem::NoRoom};
  }
  roomGiven_ = false;
  // The held bytes and the new ciphertext are one run at the buffer's front.
  const std::span<std::uint8_t> data = buffer.first(heldBytes_ + ciphertextBytes);
  heldBytes_ = 0;

  if (last) {
    if (data.empty()) return {{}, CipherProblem::Empty};
    if (data.size() % kAesBlockBytes != 0) return {{}, CipherProblem::NotWholeBlocks};
    if (!blocks_->decryptBlocks(data)) return {{}, CipherProblem::LibraryFailed};
    // PKCS#7: the last byte n (1 to 16) is the count of padding bytes, each of them n.
    const std::uint8_t padding = data.back();
    // A last byte of 0 or above 16 is not PKCS#7 padding; this check also keeps data.size() -
    // padding in range, since data holds at least one block.
    if (padding == 0 || padding > kAesBlockBytes) return {{}, CipherProblem::BadPadding};
    for (std::size_t i = data.size() - padding; i < data.size(); ++i) {
      if (data[i] != padding) return {{}, CipherProblem::BadPadding};
    }
    return {data.first(data.size() - padding), std::nullopt};
  }

  // Hold back the last whole block (it may be the final one, with padding) and a part block.
  const std::size_t whole = data.size() / kAesBlockBytes * kAesBlockBytes;
  // With 40 bytes, whole is 32 and ready is 16, so one block is decrypted and 24 are held; with 20
  // bytes nothing is ready and all 20 are held, so never more than 31.
  const std::size_t ready = whole >= kAesBlockBytes ? whole - kAesBlockBytes : 0;
  if (ready > 0 && !blocks_->decryptBlocks(data.first(ready))) {
    return {{}, CipherProblem::LibraryFailed};
  }
  heldBytes_ = data.size() - ready;
  // The held ciphertext is copied out because the next read overwrites the buffer.
  std::memcpy(held_.data(), data.data() + ready, heldBytes_);
  return {data.first(ready), std::nullopt};
}

}  // namespace tsmerge
