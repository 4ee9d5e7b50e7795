// AES-128-CBC decryption through the platform's library (OpenSSL on Linux, CNG on Windows, where
// this file runs under Wine): known answers, pieces of every size against the whole, and the
// PKCS#7 padding. No POSIX here: the Windows build compiles the same file.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "merge/source_reader.h"
#include "platform/platform.h"

namespace tsmerge {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes fromHex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

AesBlock block(const std::string& hex) {
  const Bytes bytes = fromHex(hex);
  AesBlock b{};
  std::copy(bytes.begin(), bytes.end(), b.begin());
  return b;
}

Bytes fromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct Vector {
  std::string label;
  AesBlock key;
  AesBlock iv;
  Bytes ciphertext;
  Bytes plaintext;
};

// Raw CBC vectors, whole blocks without padding.
const std::vector<Vector>& rawVectors() {
  static const std::vector<Vector> kVectors = {
      {"NIST SP 800-38A F.2.2 CBC-AES128.Decrypt", block("2b7e151628aed2a6abf7158809cf4f3c"),
       block("000102030405060708090a0b0c0d0e0f"),
       fromHex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
               "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"),
       fromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
               "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710")},
      {"RFC 3602 case 1", block("06a9214036b8a15b512e03d534120006"),
       block("3dafba429d9eb430b422da802c9fac41"), fromHex("e353779c1079aeb82708942dbe77181a"),
       fromText("Single block msg")},
      {"RFC 3602 case 2", block("c286696d887c9aa0611bbb3e2025a45a"),
       block("562e17996d093d28ddb3ba695a2e6f58"),
       fromHex("d296cd94c2cccf8a3a863028b5e1dc0a7586602d253cfff91b8266bea6d61ab1"),
       fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f")},
      {"RFC 3602 case 3", block("6c3ea0477630ce21a2ce334aa746c2cd"),
       block("c782dc4c098c66cbd9cd27d825682c81"),
       fromHex("d0a02b3836451753d493665d33f0e8862dea54cdb293abc7506939276772f8d5"
               "021c19216bad525c8579695d83ba2684"),
       fromText("This is a 48-byte message (exactly 3 AES blocks)")},
      {"RFC 3602 case 4", block("56e47a38c5598974bc46903dba290349"),
       block("8ce82eefbea0da3c44699ed7db51b7d9"),
       fromHex("c30e32ffedc0774e6aff6af0869f71aa0f3af07a9a31a9c684db207eb0ef8e4e"
               "35907aa632c3ffdf868bb7b29d3d46ad83ce9f9a102ee99d49a53e87f4c3da55"),
       fromHex("a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf"
               "c0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf")},
  };
  return kVectors;
}

// Padded vectors, made with `openssl enc -aes-128-cbc -K KEY -iv IV` (PKCS#7 padding): the NIST
// plaintext whole (its ciphertext is the NIST one and one padding block), and 13 bytes of the
// RFC 3602 case 1 text.
const std::vector<Vector>& paddedVectors() {
  static const std::vector<Vector> kVectors = {
      {"NIST F.2.2 plaintext and a whole padding block", rawVectors()[0].key,
       rawVectors()[0].iv,
       fromHex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
               "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"
               "8cb82807230e1321d3fae00d18cc2012"),
       rawVectors()[0].plaintext},
      {"13 bytes and 3 of padding", rawVectors()[1].key, rawVectors()[1].iv,
       fromHex("a3785cedf8e417d6d3ee8ba705d8308b"), fromText("Single block ")},
  };
  return kVectors;
}

struct Decrypted {
  Bytes plaintext;
  std::optional<CipherProblem> problem;
  bool outsideFront = false;  // a plaintext that was not at the front of the buffer
};

// Reads ciphertext as a reader would: into the room the decryptor gives in one buffer of
// kHeldMost + pieceBytes bytes, at most pieceBytes at a time. With lastInFinish the last piece goes
// to finish(), else it goes to update() and finish() gets none.
Decrypted decryptInPieces(const AesBlock& key, const AesBlock& iv, const Bytes& ciphertext,
                          std::size_t pieceBytes, bool lastInFinish) {
  SegmentDecryptor decryptor(makeAes128CbcDecryptor(key, iv));
  Bytes buffer(SegmentDecryptor::kHeldMost + pieceBytes);
  Decrypted d;
  std::size_t at = 0;
  bool finished = false;
  while (!finished) {
    const std::span<std::uint8_t> room = decryptor.nextRoom(buffer);
    const std::size_t n = std::min({pieceBytes, room.size(), ciphertext.size() - at});
    std::copy_n(ciphertext.begin() + static_cast<std::ptrdiff_t>(at), n, room.begin());
    at += n;
    finished = at == ciphertext.size() && (lastInFinish || n == 0);
    const CipherResult r = finished ? decryptor.finish(buffer, n) : decryptor.update(buffer, n);
    if (!r.ok()) {
      d.problem = r.problem;
      break;
    }
    if (!r.plaintext.empty() && r.plaintext.data() != buffer.data()) d.outsideFront = true;
    d.plaintext.insert(d.plaintext.end(), r.plaintext.begin(), r.plaintext.end());
  }
  return d;
}

TEST(Aes128Cbc, KnownAnswersWholeAndBlockByBlock) {
  for (const Vector& v : rawVectors()) {
    SCOPED_TRACE(v.label);
    std::unique_ptr<CbcBlockDecryptor> whole = makeAes128CbcDecryptor(v.key, v.iv);
    ASSERT_NE(whole, nullptr);
    Bytes bytes = v.ciphertext;
    ASSERT_TRUE(whole->decryptBlocks(bytes));
    EXPECT_EQ(bytes, v.plaintext);

    // The chain runs on from call to call.
    std::unique_ptr<CbcBlockDecryptor> byBlock = makeAes128CbcDecryptor(v.key, v.iv);
    bytes = v.ciphertext;
    for (std::size_t at = 0; at < bytes.size(); at += kAesBlockBytes) {
      ASSERT_TRUE(byBlock->decryptBlocks(std::span(bytes).subspan(at, kAesBlockBytes)));
    }
    EXPECT_EQ(bytes, v.plaintext);
  }
}

TEST(SegmentDecryptor, PiecesOfEverySizeGiveTheWhole) {
  for (const Vector& v : paddedVectors()) {
    for (std::size_t pieceBytes = 1; pieceBytes <= v.ciphertext.size() + 1; ++pieceBytes) {
      for (bool lastInFinish : {true, false}) {
        SCOPED_TRACE(v.label + ", pieces of " + std::to_string(pieceBytes) +
                     (lastInFinish ? ", last one to finish()" : ", empty finish()"));
        const Decrypted d = decryptInPieces(v.key, v.iv, v.ciphertext, pieceBytes, lastInFinish);
        ASSERT_FALSE(d.problem.has_value()) << cipherProblemReason(*d.problem);
        EXPECT_EQ(d.plaintext, v.plaintext);
        EXPECT_FALSE(d.outsideFront);
      }
    }
  }
}

// A long segment: random blocks, whose last one is made to end in one byte of padding with the
// decryptor itself (the plaintext of a block is its decryption XOR the block before).
TEST(SegmentDecryptor, LongSegmentInUnevenPieces) {
  const AesBlock key = rawVectors()[2].key;
  const AesBlock iv = rawVectors()[2].iv;
  Bytes ciphertext(1 << 20);
  std::uint32_t state = 12345;
  for (std::uint8_t& b : ciphertext) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  const std::size_t lastBlock = ciphertext.size() - kAesBlockBytes;
  Bytes probe(ciphertext.begin() + static_cast<std::ptrdiff_t>(lastBlock), ciphertext.end());
  ASSERT_TRUE(makeAes128CbcDecryptor(key, AesBlock{})->decryptBlocks(probe));
  ciphertext[lastBlock - 1] = static_cast<std::uint8_t>(probe.back() ^ 0x01);

  const Decrypted whole = decryptInPieces(key, iv, ciphertext, ciphertext.size(), true);
  ASSERT_FALSE(whole.problem.has_value()) << cipherProblemReason(*whole.problem);
  ASSERT_EQ(whole.plaintext.size(), ciphertext.size() - 1);
  for (std::size_t pieceBytes : {std::size_t{188}, std::size_t{4096}, std::size_t{65537},
                                 std::size_t{188 * 4462}, ciphertext.size() - 1}) {
    SCOPED_TRACE(pieceBytes);
    const Decrypted d = decryptInPieces(key, iv, ciphertext, pieceBytes, false);
    ASSERT_FALSE(d.problem.has_value());
    EXPECT_TRUE(d.plaintext == whole.plaintext);
    EXPECT_FALSE(d.outsideFront);
  }
}

// The reader's steady state: a buffer of whole blocks comes back full but for the one block held,
// its plaintext at the front, and the held bytes go back to the front for the next piece.
TEST(SegmentDecryptor, BufferOfWholeBlocksComesBackFullButOneBlock) {
  const Vector& v = paddedVectors()[0];  // 80 bytes of ciphertext: 64 of plaintext and padding
  SegmentDecryptor decryptor(makeAes128CbcDecryptor(v.key, v.iv));
  Bytes buffer(48);
  std::size_t at = 0;
  const auto read = [&](std::span<std::uint8_t> room) {
    const std::size_t n = std::min(room.size(), v.ciphertext.size() - at);
    std::copy_n(v.ciphertext.begin() + static_cast<std::ptrdiff_t>(at), n, room.begin());
    at += n;
    return n;
  };
  Bytes plaintext;
  const struct {
    std::size_t room;       // what nextRoom() gives
    std::size_t plaintext;  // what update() or finish() gives back
  } kRounds[] = {{48, 32}, {32, 32}, {32, 0}};
  for (std::size_t round = 0; round < std::size(kRounds); ++round) {
    SCOPED_TRACE(round);
    const std::span<std::uint8_t> room = decryptor.nextRoom(buffer);
    EXPECT_EQ(room.size(), kRounds[round].room);
    const std::size_t n = read(room);
    const bool last = round + 1 == std::size(kRounds);
    const CipherResult r = last ? decryptor.finish(buffer, n) : decryptor.update(buffer, n);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.plaintext.data(), buffer.data());
    EXPECT_EQ(r.plaintext.size(), kRounds[round].plaintext);
    plaintext.insert(plaintext.end(), r.plaintext.begin(), r.plaintext.end());
  }
  EXPECT_EQ(plaintext, v.plaintext);  // the last block held was the padding alone
}

TEST(SegmentDecryptor, PaddingIsCheckedAndStripped) {
  // One block whose plaintext ends in "Single block " and 03 03 03; changing a byte of the IV
  // changes the same byte of the plaintext.
  const Vector& v = paddedVectors()[1];
  const struct {
    std::string label;
    std::size_t ivByte;
    std::uint8_t flip;
    std::optional<std::size_t> plaintextBytes;  // nothing: BadPadding
  } kCases[] = {
      {"03 03 03", 0, 0x00, 13},
      {"01 alone is one byte of padding", 15, 0x03 ^ 0x01, 15},
      {"02 03 03", 13, 0x03 ^ 0x02, std::nullopt},
      {"03 03 00: zero is no count", 15, 0x03, std::nullopt},
      {"03 03 11: more than a block", 15, 0x03 ^ 0x11, std::nullopt},
      {"03 03 10: sixteen, but the block is not all 10", 15, 0x03 ^ 0x10, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    AesBlock iv = v.iv;
    iv[c.ivByte] ^= c.flip;
    const Decrypted d = decryptInPieces(v.key, iv, v.ciphertext, 7, true);
    if (c.plaintextBytes) {
      ASSERT_FALSE(d.problem.has_value());
      EXPECT_EQ(d.plaintext.size(), *c.plaintextBytes);
      EXPECT_TRUE(std::equal(d.plaintext.begin(), d.plaintext.begin() + 13,
                             v.plaintext.begin()));
    } else {
      EXPECT_EQ(d.problem, CipherProblem::BadPadding);
    }
  }
  // Raw vectors end in no padding (the NIST one ends in a single 10): each is refused.
  for (const Vector& raw : rawVectors()) {
    SCOPED_TRACE(raw.label);
    EXPECT_EQ(decryptInPieces(raw.key, raw.iv, raw.ciphertext, 5, true).problem,
              CipherProblem::BadPadding);
  }
  // The wrong key.
  const Vector& nist = paddedVectors()[0];
  EXPECT_EQ(decryptInPieces(v.key, nist.iv, nist.ciphertext, 80, true).problem,
            CipherProblem::BadPadding);
}

TEST(SegmentDecryptor, LengthsThatAreNoSegment) {
  const Vector& v = paddedVectors()[0];
  for (std::size_t pieceBytes : {std::size_t{1}, std::size_t{16}, std::size_t{100}}) {
    for (std::size_t cut : {std::size_t{1}, std::size_t{15}, std::size_t{17}, std::size_t{79}}) {
      SCOPED_TRACE("pieces of " + std::to_string(pieceBytes) + ", " + std::to_string(cut) +
                   " bytes cut off");
      const Bytes shorter(v.ciphertext.begin(), v.ciphertext.end() - static_cast<std::ptrdiff_t>(cut));
      EXPECT_EQ(decryptInPieces(v.key, v.iv, shorter, pieceBytes, false).problem,
                CipherProblem::NotWholeBlocks);
      EXPECT_EQ(decryptInPieces(v.key, v.iv, shorter, pieceBytes, true).problem,
                CipherProblem::NotWholeBlocks);
    }
  }
  // No ciphertext at all: not even the padding block.
  EXPECT_EQ(decryptInPieces(v.key, v.iv, {}, 16, true).problem, CipherProblem::Empty);
  EXPECT_EQ(decryptInPieces(v.key, v.iv, {}, 16, false).problem, CipherProblem::Empty);

  // A buffer with no room beyond what may be held; ciphertext not read into the room given, or
  // more of it than the room holds.
  SegmentDecryptor decryptor(makeAes128CbcDecryptor(v.key, v.iv));
  Bytes small(SegmentDecryptor::kHeldMost);
  EXPECT_TRUE(decryptor.nextRoom(small).empty());
  EXPECT_EQ(decryptor.update(small, 0).problem, CipherProblem::NoRoom);
  Bytes buffer(SegmentDecryptor::kHeldMost + 1);
  EXPECT_EQ(decryptor.update(buffer, 16).problem, CipherProblem::NoRoom);
  EXPECT_EQ(decryptor.nextRoom(buffer).size(), buffer.size());
  EXPECT_EQ(decryptor.finish(buffer, buffer.size() + 1).problem, CipherProblem::NoRoom);

  // Without the library's decryptor every call says so.
  SegmentDecryptor without(nullptr);
  Bytes room(SegmentDecryptor::kHeldMost + 16);
  EXPECT_EQ(without.nextRoom(room).size(), room.size());
  EXPECT_EQ(without.update(room, 16).problem, CipherProblem::LibraryFailed);
  EXPECT_EQ(without.nextRoom(room).size(), room.size());
  EXPECT_EQ(without.finish(room, 16).problem, CipherProblem::LibraryFailed);
}

}  // namespace
}  // namespace tsmerge

namespace tsmerge {
namespace {

// A source's bytes handed out at most pieceBytes at a time, as a file gives them.
class PiecesReader final : public SourceReader {
 public:
  PiecesReader(Bytes bytes, std::size_t pieceBytes) : bytes_(std::move(bytes)), piece_(pieceBytes) {}
  ReadResult read(std::span<std::uint8_t> buffer) override {
    const std::size_t n = std::min({piece_, buffer.size(), bytes_.size() - at_});
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, buffer.begin());
    at_ += n;
    return {n, std::nullopt};
  }
  bool atEnd() const override { return at_ == bytes_.size(); }
  std::uint64_t bytesRead() const override { return at_; }
  std::uint64_t size() const override { return bytes_.size(); }

 private:
  Bytes bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

struct ReadBack {
  Bytes plaintext;
  std::optional<FileError> error;
  std::uint64_t bytesRead = 0;
};

ReadBack readDecrypted(const Vector& v, const Bytes& ciphertext, std::size_t pieceBytes,
                       std::size_t bufferBytes, bool withCipher = true) {
  PiecesReader file(ciphertext, pieceBytes);
  DecryptingReader reader(file, withCipher ? makeAes128CbcDecryptor(v.key, v.iv) : nullptr,
                          "/in/s1.ts");
  Bytes buffer(bufferBytes);
  ReadBack back;
  while (!reader.atEnd()) {
    ReadResult r = reader.read(buffer);
    if (!r.ok()) {
      back.error = std::move(r.error);
      break;
    }
    back.plaintext.insert(back.plaintext.end(), buffer.begin(),
                          buffer.begin() + static_cast<std::ptrdiff_t>(r.bytes));
  }
  back.bytesRead = reader.bytesRead();
  return back;
}

// The decrypting reader over a file read in pieces of any size, into a buffer of any size past
// the held bytes: the plaintext whole, counted as read.
TEST(DecryptingReader, PlaintextWholeWhateverThePieces) {
  for (const Vector& v : paddedVectors()) {
    for (const std::size_t pieceBytes : {std::size_t{1}, std::size_t{15}, std::size_t{16},
                                         std::size_t{17}, std::size_t{1000}}) {
      for (const std::size_t bufferBytes : {std::size_t{32}, std::size_t{47}, std::size_t{188}}) {
        SCOPED_TRACE(v.label + ", pieces of " + std::to_string(pieceBytes) + ", buffer of " +
                     std::to_string(bufferBytes));
        const ReadBack back = readDecrypted(v, v.ciphertext, pieceBytes, bufferBytes);
        ASSERT_FALSE(back.error.has_value()) << fileErrorReason(*back.error);
        EXPECT_EQ(back.plaintext, v.plaintext);
        EXPECT_EQ(back.bytesRead, v.plaintext.size());
      }
    }
  }
}

// A long segment through buffers larger and smaller than the pieces its file gives: the same
// plaintext as decrypted whole.
TEST(DecryptingReader, LongSegmentThroughBuffersOfAnySize) {
  const Vector v{"random ciphertext ending in a padding byte", rawVectors()[2].key,
                 rawVectors()[2].iv, Bytes(3 << 20), {}};
  Bytes ciphertext = v.ciphertext;
  std::uint32_t state = 777;
  for (std::uint8_t& b : ciphertext) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  // The last plaintext byte is the last block's decryption XOR the block before: made 0x01.
  const std::size_t lastBlock = ciphertext.size() - kAesBlockBytes;
  Bytes probe(ciphertext.begin() + static_cast<std::ptrdiff_t>(lastBlock), ciphertext.end());
  ASSERT_TRUE(makeAes128CbcDecryptor(v.key, AesBlock{})->decryptBlocks(probe));
  ciphertext[lastBlock - 1] = static_cast<std::uint8_t>(probe.back() ^ 0x01);
  const Decrypted whole = decryptInPieces(v.key, v.iv, ciphertext, ciphertext.size(), true);
  ASSERT_FALSE(whole.problem.has_value());
  for (const std::size_t bufferBytes : {std::size_t{87381}, std::size_t{262244}, std::size_t{655360},
                                        std::size_t{8} << 20}) {
    for (const std::size_t pieceBytes : {std::size_t{4096}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::to_string(bufferBytes) + " / " + std::to_string(pieceBytes));
      const ReadBack back = readDecrypted(v, ciphertext, pieceBytes, bufferBytes);
      ASSERT_FALSE(back.error.has_value()) << fileErrorReason(*back.error);
      EXPECT_TRUE(back.plaintext == whole.plaintext);
      EXPECT_EQ(back.bytesRead, whole.plaintext.size());
    }
  }
}

// What does not decrypt fails at the segment's end, named, with the reason the join ends on.
TEST(DecryptingReader, WhatDoesNotDecryptIsAProblemOfTheSegment) {
  const Vector& v = paddedVectors()[0];
  Bytes lastFlipped = v.ciphertext;
  lastFlipped.back() ^= 0x5A;
  const struct {
    const char* what;
    Bytes ciphertext;
    bool withCipher;
    SourceProblem problem;
  } kCases[] = {
      {"cut inside a block", Bytes(v.ciphertext.begin(), v.ciphertext.end() - 5), true,
       SourceProblem::CiphertextCut},
      {"cut at a block", Bytes(v.ciphertext.begin(), v.ciphertext.end() - 16), true,
       SourceProblem::BadPadding},
      {"last block changed", lastFlipped, true, SourceProblem::BadPadding},
      {"empty", {}, true, SourceProblem::CiphertextEmpty},
      {"no cipher from the system", v.ciphertext, false, SourceProblem::DecryptionFailed},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const ReadBack back = readDecrypted(v, c.ciphertext, 7, 64, c.withCipher);
    ASSERT_TRUE(back.error.has_value());
    EXPECT_EQ(back.error->code, c.problem);
    EXPECT_TRUE(isDecryptionProblem(back.error->code));
    EXPECT_EQ(back.error->path, "/in/s1.ts");
  }
}

}  // namespace
}  // namespace tsmerge
