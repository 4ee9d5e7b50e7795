#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace tsmerge {

// One audio frame header: its length in bytes and samples, and the sampling rate; length 0 when
// the bytes are no header known here.
struct AudioFrameHeader {
  std::uint32_t bytes = 0;
  std::uint32_t samples = 0;
  std::uint32_t rate = 0;
};

// Bytes of a frame header read here: ADTS has 7 (9 with CRC, the 2 more are not needed).
inline constexpr std::size_t kAudioHeaderBytes = 7;

// ADTS (ISO/IEC 13818-7, 6.2): syncword 0xFFF, layer 00; 1,024 samples per raw data block.
constexpr AudioFrameHeader readAdtsHeader(const std::uint8_t* h) {
  constexpr std::uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};
  AudioFrameHeader f;
  if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return f;
  const unsigned rateIndex = (h[2] >> 2) & 0xF;
  if (rateIndex >= std::size(kRates)) return f;
  const std::uint32_t length = (h[3] & 0x3u) << 11 | std::uint32_t{h[4]} << 3 | h[5] >> 5;
  if (length < kAudioHeaderBytes) return f;
  f.bytes = length;
  f.samples = 1024 * ((h[6] & 0x3u) + 1);
  f.rate = kRates[rateIndex];
  return f;
}

// MPEG audio (ISO/IEC 11172-3 and 13818-3): 11-bit sync, layers I, II and III.
constexpr AudioFrameHeader readMpegAudioHeader(const std::uint8_t* h) {
  constexpr std::uint16_t kKbps[5][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2 layer I
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2 II, III
  };
  constexpr std::uint32_t kRates[] = {44100, 48000, 32000};
  AudioFrameHeader f;
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return f;
  const unsigned version = (h[1] >> 3) & 0x3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved
  const unsigned layer = 4 - ((h[1] >> 1) & 0x3);
  const unsigned bitrateIndex = h[2] >> 4;
  const unsigned rateIndex = (h[2] >> 2) & 0x3;
  if (version == 1 || layer == 4 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) {
    return f;
  }
  const bool mpeg1 = version == 3;
  const std::uint32_t kbps = kKbps[mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4)][bitrateIndex];
  const std::uint32_t rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const std::uint32_t padding = (h[2] >> 1) & 0x1;
  if (layer == 1) {
    f.bytes = (12 * kbps * 1000 / rate + padding) * 4;
    f.samples = 384;
  } else {
    const std::uint32_t samples = layer == 3 && !mpeg1 ? 576 : 1152;
    f.bytes = samples / 8 * kbps * 1000 / rate + padding;
    f.samples = samples;
  }
  f.rate = rate;
  return f;
}

// Audio access units counted from their frame headers as a PES packet's data bytes pass, in
// pieces of any size: how many samples the frames that begin in the current PES packet hold, so
// that a stream's end is known even when its last PES holds fewer frames than the others. Once a
// header is not where one is due the framing is lost for good.
class AudioFrames {
 public:
  // A new PES packet begins: its frames are counted from here.
  void startPes() { pesSamples_ = 0; }
  void feed(const std::uint8_t* bytes, std::size_t count) {
    std::size_t i = 0;
    while (i < count && !lost_) {
      if (skip_ > 0) {
        const std::size_t n = std::min<std::size_t>(skip_, count - i);
        i += n;
        skip_ -= static_cast<std::uint32_t>(n);
        continue;
      }
      header_[have_++] = bytes[i++];
      if (have_ < header_.size()) continue;
      AudioFrameHeader f = readAdtsHeader(header_.data());
      if (f.bytes == 0) f = readMpegAudioHeader(header_.data());
      if (f.bytes < header_.size()) {
        lost_ = true;
        break;
      }
      pesSamples_ += f.samples;
      rate_ = f.rate;
      skip_ = f.bytes - have_;
      have_ = 0;
    }
  }
  // The samples of the current PES's frames, and the sampling rate of the last header; 0 when
  // the framing is lost or no header was read.
  std::uint64_t pesSamples() const { return lost_ ? 0 : pesSamples_; }
  std::uint32_t rate() const { return lost_ ? 0 : rate_; }

 private:
  std::array<std::uint8_t, kAudioHeaderBytes> header_{};
  std::uint8_t have_ = 0;         // header bytes collected
  std::uint32_t skip_ = 0;        // bytes left of the frame being passed
  bool lost_ = false;             // a frame header was not where one was due
  std::uint32_t rate_ = 0;        // samples per second, of the last header read
  std::uint64_t pesSamples_ = 0;  // samples of the frames that begin in the current PES
};

}  // namespace tsmerge
