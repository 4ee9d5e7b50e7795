#include "ts/video_size.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace tsmerge {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An elementary stream made by ffmpeg; empty when ffmpeg is missing.
Bytes encode(const std::string& size, const std::string& codecArgs, const std::string& format) {
  const testing::TempDir dir;
  const auto out = dir.path() / "es";
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size +
                              ":rate=25:duration=0.2 " + codecArgs + " -f " + format + " " +
                              out.string() + " 2>/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(out, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(VideoSize, ReadsTheSizeEncodersWrite) {
  // Sizes that are not multiples of 16 need the SPS's cropping; interlaced coding counts field
  // pairs; High 4:4:4 has a chroma format of its own.
  const struct {
    const char* size;
    const char* codec;
    const char* format;
    VideoCoding coding;
    VideoSize expected;
  } kCases[] = {
      {"160x90", "-c:v libx264 -preset ultrafast", "h264", VideoCoding::H264, {160, 90}},
      {"1280x720", "-c:v libx264 -preset ultrafast", "h264", VideoCoding::H264, {1280, 720}},
      {"640x360", "-c:v libx264 -preset ultrafast -flags +ildct+ilme -x264-params interlaced=1",
       "h264", VideoCoding::H264, {640, 360}},
      {"322x242", "-c:v libx264 -preset ultrafast -pix_fmt yuv444p", "h264", VideoCoding::H264,
       {322, 242}},
      {"176x144", "-c:v libx264 -preset ultrafast -x264-params cqm=jvt", "h264",
       VideoCoding::H264, {176, 144}},
      {"720x576", "-c:v mpeg2video", "mpeg2video", VideoCoding::Mpeg, {720, 576}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.size) + " " + c.codec);
    const Bytes stream = encode(c.size, c.codec, c.format);
    if (stream.empty()) GTEST_SKIP() << "ffmpeg could not make the stream";
    const std::optional<VideoSize> size = findVideoSize(stream, c.coding);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(*size, c.expected);
  }
}

TEST(VideoSize, EmulationPreventionBytesAreTakenOut) {
  // A baseline SPS (profile 66, no constraint flags, level 0) of one macroblock whose RBSP
  // 42 00 00 02 07 4E 20 holds 00 00 02, escaped as 00 00 03 02. The fields: ue(63)
  // seq_parameter_set_id, ue(0) log2_max_frame_num_minus4, ue(0) pic_order_cnt_type, ue(0)
  // log2_max_pic_order_cnt_lsb_minus4, ue(1) max_num_ref_frames, 0 gaps, ue(0) width, ue(0)
  // height, 1 frame_mbs_only, 0 direct_8x8, 0 cropping, 0 VUI, stop bit. Read without taking the
  // 03 out, the width would come out wrong.
  const Bytes nal = {0x67, 0x42, 0x00, 0x00, 0x03, 0x02, 0x07, 0x4E, 0x20};
  const std::optional<VideoSize> size = h264SequenceSize(nal);
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(*size, (VideoSize{16, 16}));
}

TEST(VideoSize, CutOrForeignBytesGiveNothing) {
  const Bytes stream = encode("160x90", "-c:v libx264 -preset ultrafast", "h264");
  if (stream.empty()) GTEST_SKIP() << "ffmpeg could not make the stream";
  // The SPS cut short at every length: nothing until the cut leaves every field the size needs,
  // and from there on the same size.
  std::size_t at = 0;
  while (!(stream[at] == 0 && stream[at + 1] == 0 && stream[at + 2] == 1 &&
           (stream[at + 3] & 0x1F) == 7)) {
    ++at;
  }
  const std::optional<VideoSize> whole = findVideoSize(stream, VideoCoding::H264);
  ASSERT_TRUE(whole.has_value());
  bool found = false;
  for (std::size_t cut = at + 4; cut < at + 40; ++cut) {
    const auto size = findVideoSize(std::span(stream).first(cut), VideoCoding::H264);
    if (found) {
      EXPECT_EQ(size, whole) << cut - at;
    } else if (size.has_value()) {
      found = true;
      EXPECT_EQ(size, whole) << cut - at;
      EXPECT_GT(cut - at, 8u) << "a size from the first bytes of the set alone";
    }
  }
  EXPECT_TRUE(found);
  EXPECT_FALSE(findVideoSize(stream, VideoCoding::Mpeg).has_value());
  EXPECT_FALSE(findVideoSize(Bytes(64, 0), VideoCoding::H264).has_value());
}

}  // namespace
}  // namespace tsmerge
