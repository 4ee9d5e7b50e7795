#include "ts/audio_frames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tsmerge {
namespace {

// Frame headers as ffmpeg wrote them (-f adts, -f mp2), with the frame sizes ffprobe reported.
constexpr std::uint8_t kAdts48k[7] = {0xFF, 0xF1, 0x4C, 0x40, 0x18, 0xFF, 0xFC};  // 199 bytes
constexpr std::uint8_t kMp2Layer2At48k[7] = {0xFF, 0xFD, 0x84, 0xC4, 0, 0, 0};    // 384 bytes
constexpr std::uint8_t kMpeg2Layer2At24k[7] = {0xFF, 0xF5, 0x84, 0xC4, 0, 0, 0};  // 384 bytes

TEST(AudioFramesTest, ReadsTheHeadersOfEachFormat) {
  const struct {
    const char* what;
    const std::uint8_t* header;
    std::uint32_t bytes, samples, rate;
  } kCases[] = {
      {"ADTS, AAC LC at 48 kHz", kAdts48k, 199, 1024, 48000},
      {"MPEG-1 layer II, 128 kbit/s at 48 kHz", kMp2Layer2At48k, 384, 1152, 48000},
      {"MPEG-2 layer II, 64 kbit/s at 24 kHz", kMpeg2Layer2At24k, 384, 1152, 24000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    AudioFrameHeader f = readAdtsHeader(c.header);
    if (f.bytes == 0) f = readMpegAudioHeader(c.header);
    EXPECT_EQ(f.bytes, c.bytes);
    EXPECT_EQ(f.samples, c.samples);
    EXPECT_EQ(f.rate, c.rate);
  }
  // ADTS is no MPEG audio header and the other way round: the layer bits tell them apart.
  EXPECT_EQ(readMpegAudioHeader(kAdts48k).bytes, 0u);
  EXPECT_EQ(readAdtsHeader(kMp2Layer2At48k).bytes, 0u);
  // Reserved values are no header: sampling index 15, bit rate index 15, no sync.
  const std::uint8_t badRate[7] = {0xFF, 0xF1, 0x7C, 0x40, 0x18, 0xFF, 0xFC};
  const std::uint8_t badBitrate[7] = {0xFF, 0xFD, 0xF4, 0xC4, 0, 0, 0};
  const std::uint8_t noSync[7] = {0xFE, 0xF1, 0x4C, 0x40, 0x18, 0xFF, 0xFC};
  EXPECT_EQ(readAdtsHeader(badRate).bytes, 0u);
  EXPECT_EQ(readMpegAudioHeader(badBitrate).bytes, 0u);
  EXPECT_EQ(readAdtsHeader(noSync).bytes, 0u);
  EXPECT_EQ(readMpegAudioHeader(noSync).bytes, 0u);
}

// Three ADTS frames of 199 bytes back to back, as one PES packet's data.
std::vector<std::uint8_t> threeAdtsFrames() {
  std::vector<std::uint8_t> data;
  for (int i = 0; i < 3; ++i) {
    data.insert(data.end(), kAdts48k, kAdts48k + 7);
    data.resize(data.size() + 199 - 7, 0x21);
  }
  return data;
}

TEST(AudioFramesTest, CountsTheFramesOfAPesWhateverTheCutsOfItsBytes) {
  const std::vector<std::uint8_t> data = threeAdtsFrames();
  for (std::size_t cut = 1; cut <= data.size(); ++cut) {
    SCOPED_TRACE(cut);
    AudioFrames frames;
    frames.startPes();
    for (std::size_t at = 0; at < data.size(); at += cut) {
      frames.feed(data.data() + at, std::min(cut, data.size() - at));
    }
    ASSERT_EQ(frames.pesSamples(), 3u * 1024);
    ASSERT_EQ(frames.rate(), 48000u);
  }
  // A new PES counts from zero; the framing carries on into it.
  AudioFrames frames;
  frames.feed(data.data(), data.size());
  frames.startPes();
  frames.feed(data.data(), 199);
  EXPECT_EQ(frames.pesSamples(), 1024u);
}

TEST(AudioFramesTest, AHeaderMissingWhereOneIsDueLosesTheFramingForGood) {
  std::vector<std::uint8_t> data = threeAdtsFrames();
  data[199] = 0x00;  // the second frame's sync byte
  AudioFrames frames;
  frames.feed(data.data(), data.size());
  EXPECT_EQ(frames.pesSamples(), 0u);
  EXPECT_EQ(frames.rate(), 0u);
  frames.startPes();
  const std::vector<std::uint8_t> good = threeAdtsFrames();
  frames.feed(good.data(), good.size());
  EXPECT_EQ(frames.pesSamples(), 0u);
}

}  // namespace
}  // namespace tsmerge
