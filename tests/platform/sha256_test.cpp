// SHA-256 through the platform's library (OpenSSL on Linux, CNG on Windows, where this file runs
// under Wine): the known answers of FIPS 180-4's examples, any cut of the message into pieces,
// and one hasher for many messages. No POSIX here: the Windows build compiles the same file.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace tsmerge {
namespace {

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The message fed in pieces of the given sizes, round and round until it is all added.
std::string digestInPieces(Sha256& sha, const std::string& message,
                           const std::vector<std::size_t>& pieces) {
  std::span<const std::uint8_t> rest = bytesOf(message);
  for (std::size_t i = 0; !rest.empty(); ++i) {
    const std::size_t n = std::min(rest.size(), pieces[i % pieces.size()]);
    sha.add(rest.first(n));
    rest = rest.subspan(n);
  }
  const std::optional<Sha256Digest> digest = sha.finish();
  return digest ? hexDigest(*digest) : "no digest";
}

struct KnownAnswer {
  const char* label;
  std::string message;
  const char* digest;
};

// FIPS 180-4's examples (NIST's "SHA256.pdf", "SHA2_Additional.pdf"): the one-block and two-block
// messages, the million a's; the empty message as sha256sum gives it for an empty file.
const std::vector<KnownAnswer>& knownAnswers() {
  static const std::vector<KnownAnswer> kAnswers = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896 bits",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
       "nopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"a million a's", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  return kAnswers;
}

TEST(Sha256, KnownAnswersWhateverThePieces) {
  const std::unique_ptr<Sha256> sha = makeSha256();
  ASSERT_NE(sha, nullptr);
  // Whole, byte by byte, across the 64-byte block edges (63, 64, 65), and in odd large runs.
  const std::vector<std::vector<std::size_t>> kCuts = {
      {std::size_t{1} << 30}, {1}, {63}, {64}, {65}, {55, 1, 8}, {4093, 188 * 44620}};
  for (const KnownAnswer& answer : knownAnswers()) {
    for (const std::vector<std::size_t>& cut : kCuts) {
      // A million single bytes cost the library a call each; the short messages show the same.
      if (answer.message.size() > 1000 && cut.front() < 55) continue;
      SCOPED_TRACE(std::string(answer.label) + ", pieces of " + std::to_string(cut.front()));
      EXPECT_EQ(digestInPieces(*sha, answer.message, cut), answer.digest);
    }
  }
}

TEST(Sha256, EachFinishStartsANewMessage) {
  const std::unique_ptr<Sha256> sha = makeSha256();
  ASSERT_NE(sha, nullptr);
  sha->add(bytesOf("ab"));
  ASSERT_TRUE(sha->finish().has_value());
  // Nothing of "ab" is left in the next message, and an empty one gives the empty digest.
  EXPECT_EQ(digestInPieces(*sha, "abc", {3}), knownAnswers()[1].digest);
  EXPECT_EQ(hexDigest(*sha->finish()), knownAnswers()[0].digest);
  EXPECT_EQ(digestInPieces(*sha, std::string(1000000, 'a'), {100000}), knownAnswers()[4].digest);
}

}  // namespace
}  // namespace tsmerge
