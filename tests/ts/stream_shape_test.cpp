#include "ts/stream_shape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tsmerge {
namespace {

// size bytes of 0xAB with the sync byte at the given offsets.
std::vector<std::uint8_t> bytesWithSync(std::size_t size, std::vector<std::size_t> syncAt) {
  std::vector<std::uint8_t> bytes(size, 0xAB);
  for (const std::size_t at : syncAt) bytes[at] = 0x47;
  return bytes;
}

TEST(StreamShapeTest, TellsATransportStreamByItsStart) {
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
  EXPECT_EQ(partialPacketBytes(0), 0u);
  EXPECT_EQ(partialPacketBytes(187), 187u);
  EXPECT_EQ(partialPacketBytes(188), 0u);
  EXPECT_EQ(partialPacketBytes(188 * 3 + 100), 100u);
  // Beyond 4 GiB.
  EXPECT_EQ(partialPacketBytes(std::uint64_t{188} * 30'000'000 + 1), 1u);
}

}  // namespace
}  // namespace tsmerge
