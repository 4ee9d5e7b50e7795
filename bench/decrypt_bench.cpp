// Joins files as the merge reads them (pieces of kPieceBytes into the room a SegmentDecryptor
// gives, the plaintext at the buffer's front) into one output, decrypting each with AES-128-CBC: the reader's cost, measured by
// bench/decrypt.sh against cat and against this same program copying without decryption. As in
// the merge, the pieces go to a writer thread (WriteBehind) through two buffers, so that the
// decryption of one piece runs while the piece before is written.
//
//   decrypt_bench [--plain] KEY_HEX OUTPUT FILE...
//   decrypt_bench --memory MIB
//
// FILE number i (from 0) is decrypted with the IV i as a 128-bit big-endian number, as HLS
// numbers segments without an IV of their own. --plain copies without decrypting. --memory
// decrypts MIB MiB in memory only and prints the rate of the decryption alone. PIECE (in the
// environment) reads pieces of that many bytes instead of the merge's 188 × 44,620.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "merge/merge_job.h"
#include "merge/write_behind.h"
#include "platform/platform.h"

namespace {

using tsmerge::AesBlock;
using tsmerge::SegmentDecryptor;

bool parseKey(const char* text, AesBlock& key) {
  if (std::strlen(text) != 32) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char pair[3] = {text[2 * i], text[2 * i + 1], 0};
    char* end = nullptr;
    key[i] = static_cast<std::uint8_t>(std::strtoul(pair, &end, 16));
    if (end != pair + 2) return false;
  }
  return true;
}

AesBlock sequenceIv(std::uint64_t sequence) {
  AesBlock iv{};
  for (int i = 0; i < 8; ++i) iv[15 - i] = static_cast<std::uint8_t>(sequence >> (8 * i));
  return iv;
}

int memoryRate(std::size_t mib) {
  std::vector<std::uint8_t> buffer(tsmerge::kPieceBytes, 0x5a);
  SegmentDecryptor decryptor(tsmerge::makeAes128CbcDecryptor(AesBlock{}, AesBlock{}));
  const std::size_t total = mib << 20;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t done = 0; done < total;) {
    const std::size_t room = decryptor.nextRoom(buffer).size();
    const tsmerge::CipherResult r = decryptor.update(buffer, room);
    if (!r.ok()) return 1;
    done += r.plaintext.size();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("in-memory AES-128-CBC decryption: %zu MiB in %.3f s, %.0f MiB/s\n", mib, seconds,
              static_cast<double>(mib) / seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--memory") == 0) {
    return memoryRate(std::strtoul(argv[2], nullptr, 10));
  }
  int arg = 1;
  const bool plain = argc > 1 && std::strcmp(argv[1], "--plain") == 0;
  if (plain) ++arg;
  AesBlock key{};
  if (argc - arg < 3 || !parseKey(argv[arg], key)) {
    std::fprintf(stderr, "usage: decrypt_bench [--plain] KEY_HEX OUTPUT FILE...\n"
                         "       decrypt_bench --memory MIB\n");
    return 2;
  }
  tsmerge::PlatformFileAccess files;
  tsmerge::FileResult<std::unique_ptr<tsmerge::OutputFile>> out =
      files.createOutput(argv[arg + 1], true);
  if (!out.ok()) {
    std::fprintf(stderr, "%s: %s\n", argv[arg + 1], tsmerge::fileErrorReason(*out.error).c_str());
    return 1;
  }
  std::optional<tsmerge::WriteBehind> writer(std::in_place, *out.value);
  // PIECE (environment) reads in pieces of other sizes than the merge's.
  const char* pieceText = std::getenv("PIECE");
  const std::size_t pieceBytes = pieceText != nullptr ? std::strtoul(pieceText, nullptr, 10)
                                                      : tsmerge::kPieceBytes;
  if (pieceBytes <= SegmentDecryptor::kHeldMost) return 2;
  std::vector<std::uint8_t> buffers[2] = {std::vector<std::uint8_t>(pieceBytes),
                                          std::vector<std::uint8_t>(pieceBytes)};
  std::optional<std::uint64_t> written[2];  // each buffer's last write
  int current = 0;
  for (int i = arg + 2; i < argc; ++i) {
    std::FILE* in = std::fopen(argv[i], "rb");
    if (in == nullptr) {
      std::perror(argv[i]);
      return 1;
    }
    SegmentDecryptor decryptor(
        tsmerge::makeAes128CbcDecryptor(key, sequenceIv(static_cast<std::uint64_t>(i - arg - 2))));
    while (true) {
      // The next piece goes into the buffer the writer is done with.
      std::vector<std::uint8_t>& buffer = buffers[current];
      if (written[current]) writer->waitFor(*written[current]);
      // The plain copy reads into the whole buffer, the decrypting one into the room behind the
      // bytes held from the piece before; both write from the buffer's front.
      const std::span<std::uint8_t> room =
          plain ? std::span<std::uint8_t>(buffer) : decryptor.nextRoom(buffer);
      const std::size_t n = std::fread(room.data(), 1, room.size(), in);
      std::span<std::uint8_t> bytes = std::span(buffer).first(n);
      if (!plain) {
        const bool end = n < room.size();
        const tsmerge::CipherResult r =
            end ? decryptor.finish(buffer, n) : decryptor.update(buffer, n);
        if (!r.ok()) {
          std::fprintf(stderr, "%s: %s\n", argv[i],
                       tsmerge::cipherProblemReason(*r.problem).c_str());
          return 1;
        }
        bytes = r.plaintext;
      }
      if (!bytes.empty()) {
        written[current] = writer->hand(bytes);
        current ^= 1;
      }
      if (n < room.size()) break;
    }
    std::fclose(in);
  }
  writer->end(false);
  const bool failed = writer->failure().has_value();
  writer.reset();
  return !failed && !out.value->publish() ? 0 : 1;
}
