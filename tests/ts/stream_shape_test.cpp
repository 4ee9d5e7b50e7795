/*
 * Checks how the merge tells a transport stream from other input and how it measures a cut last
 * packet. streamStart sorts a file's first bytes by whether 0x47 stands at offsets 0, 188 and 376,
 * as far as the bytes reach. notAStreamReason gives an empty text for Packets and a non-empty one
 * for the other results tested here. partialPacketBytes is the size modulo 188, and
 * trailingPartialBytes reads the cut packet from the tail the caller still holds, falling back to
 * that modulo.
 */
#include "ts/stream_shape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tsmerge {
namespace {

// size bytes of 0xAB with the sync byte at the given offsets.
std::vector<std::uint8_t> bytesWithSync(std::size_t size, std::vector<std::size_t> syncAt) {
  // 0xAB is never the sync byte, so only the listed offsets hold 0x47.
  std::vector<std::uint8_t> bytes(size, 0xAB);
  for (const std::size_t at : syncAt) bytes[at] = 0x47;
  return bytes;
}

TEST(StreamShapeTest, TellsATransportStreamByItsStart) {
  // Below 188 bytes the start is TooShort. Once a byte exists at 188 or 376 it must be 0x47, so
  // 189 bytes with byte 188 unsynced fail, while 300 bytes pass with nothing at 376.
  const struct {
    const char* what;
    std::vector<std::uint8_t> start;
    StreamStart expected;
  } kCases[] = {
      {"empty", {}, StreamStart::Empty},
      {"one sync byte", {0x47}, StreamStart::TooShort},
      {"187 bytes", bytesWithSync(187, {0}), StreamStart::TooShort},
      {"an HTML page", {'<', '!', 'D', 'O', 'C'}, StreamStart::NoSyncBytes},
      {"one packet", bytesWithSync(188, {0}), StreamStart::Packets},
      {"a packet and a byte that is not the sync byte", bytesWithSync(189, {0}),
       StreamStart::NoSyncBytes},
      {"two packets and a part", bytesWithSync(300, {0, 188}), StreamStart::Packets},
      {"three packets", bytesWithSync(564, {0, 188, 376}), StreamStart::Packets},
      {"no sync byte at 376", bytesWithSync(564, {0, 188}), StreamStart::NoSyncBytes},
      {"no sync byte at 188", bytesWithSync(564, {0, 376}), StreamStart::NoSyncBytes},
      {"no sync byte at 0", bytesWithSync(564, {188, 376}), StreamStart::NoSyncBytes},
      // Only offsets 0, 188 and 376 are looked at.
      {"no sync byte at 564", bytesWithSync(1000, {0, 188, 376}), StreamStart::Packets},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const StreamStart start = streamStart(c.start);
    EXPECT_EQ(start, c.expected);
    EXPECT_EQ(std::string(notAStreamReason(start)).empty(), c.expected == StreamStart::Packets);
  }
}

TEST(StreamShapeTest, PartialPacketIsWhatFollowsTheLastWholePacket) {
  // The remainder after whole packets: 188 * 3 + 100 = 664 leaves 100. 188 * 30,000,000 + 1
  // exceeds 2^32, so the count has to work in 64 bits.
  EXPECT_EQ(partialPacketBytes(0), 0u);
  EXPECT_EQ(partialPacketBytes(187), 187u);
  EXPECT_EQ(partialPacketBytes(188), 0u);
  EXPECT_EQ(partialPacketBytes(188 * 3 + 100), 100u);
  // Beyond 4 GiB.
  EXPECT_EQ(partialPacketBytes(std::uint64_t{188} * 30'000'000 + 1), 1u);
}

TEST(StreamShapeTest, TrailingPartialPacketIsToldFromTheFilesEnd) {
  // Packets whose only 0x47 is their sync byte; stray bytes, and a packet cut short.
  const auto packets = [](std::size_t count) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < count; ++i) {
      bytes.push_back(0x47);
      // The fill byte i + 1 stays below 0x47 for the counts used, so the sync byte is each
      // packet's only 0x47.
      bytes.insert(bytes.end(), 187, static_cast<std::uint8_t>(i + 1));
    }
    return bytes;
  };
  const auto join = [](std::vector<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> bytes;
    for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
  };
  const std::vector<std::uint8_t> stray(5, 0xEE);
  const std::vector<std::uint8_t> cut = {0x47, 0x01, 0x00, 0x10};
  const struct {
    const char* what;
    std::vector<std::uint8_t> file;
    std::size_t tailBytes;  // how much of the file's end the merge still holds
    std::size_t expected;
  } kCases[] = {
      {"whole packets", packets(4), 752, 0},
      {"a packet cut short", join({packets(4), cut}), 756, 4},
      {"stray bytes earlier, whole packets at the end", join({packets(2), stray, packets(3)}), 400, 0},
      {"stray bytes earlier, then a cut packet", join({packets(2), stray, packets(3), cut}), 400, 4},
      {"only the last packet in hand", join({packets(2), stray, packets(3)}), 188, 0},
      {"too little in hand: the grid decides", join({packets(2), stray, packets(3)}), 100, 5},
      {"no packets at the end: the grid decides", std::vector<std::uint8_t>(1000, 0x11), 1000, 60},
  };
  // When the tail holds whole packets, their sync bytes decide even if stray bytes earlier shift
  // the file off the 188 grid. Two packets, 5 stray bytes and three packets make 945 bytes, and
  // 945 mod 188 = 5, yet the answer is 0, or 4 with the cut packet. With only 100 bytes in hand,
  // or no sync bytes, the grid decides: 5, and 1000 mod 188 = 60.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::span<const std::uint8_t> file(c.file);
    EXPECT_EQ(trailingPartialBytes(file.last(c.tailBytes), file.size()), c.expected);
  }
}

}  // namespace
}  // namespace tsmerge
