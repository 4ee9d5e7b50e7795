#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tsmerge {

// The picture size a video stream announces in its own headers, for telling segments apart (an
// advertisement at another size among a recording's segments).
struct VideoSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const VideoSize&, const VideoSize&) = default;
};

namespace detail {

// Reads the bits of an H.264 NAL unit's payload, with its emulation-prevention bytes
// (00 00 03) taken out as it goes (ITU-T H.264, 7.4.1). Past the end every bit reads as 0 and
// failed() turns true.
class RbspBits {
 public:
  explicit RbspBits(std::span<const std::uint8_t> nal) : nal_(nal) {}

  bool failed() const { return failed_; }

  std::uint32_t bit() {
    if (bitsLeft_ == 0 && !loadByte()) return 0;
    --bitsLeft_;
    return (current_ >> bitsLeft_) & 1;
  }
  std::uint32_t bits(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 1 | bit();
    return value;
  }
  // ue(v), 9.1: at most 32 leading zeros make sense for the fields read here.
  std::uint32_t ue() {
    int zeros = 0;
    while (bit() == 0) {
      if (failed_ || ++zeros > 31) {
        failed_ = true;
        return 0;
      }
    }
    return (std::uint32_t{1} << zeros) - 1 + bits(zeros);
  }
  std::int32_t se() {
    const std::uint32_t k = ue();
    return (k & 1) ? static_cast<std::int32_t>((k + 1) / 2) : -static_cast<std::int32_t>(k / 2);
  }

 private:
  bool loadByte() {
    if (at_ >= nal_.size()) {
      failed_ = true;
      return false;
    }
    if (zeros_ >= 2 && nal_[at_] == 0x03) {
      ++at_;
      zeros_ = 0;
      if (at_ >= nal_.size()) {
        failed_ = true;
        return false;
      }
    }
    current_ = nal_[at_++];
    zeros_ = current_ == 0 ? zeros_ + 1 : 0;
    bitsLeft_ = 8;
    return true;
  }

  std::span<const std::uint8_t> nal_;
  std::size_t at_ = 0;
  int zeros_ = 0;
  std::uint8_t current_ = 0;
  int bitsLeft_ = 0;
  bool failed_ = false;
};

inline void skipScalingList(RbspBits& bits, int size) {
  std::int32_t last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) next = (last + bits.se() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

}  // namespace detail

// The displayed size in an H.264 sequence parameter set (ITU-T H.264, 7.3.2.1.1): nal starts at
// its NAL header byte (nal_unit_type 7). Nothing when the set cannot be read.
inline std::optional<VideoSize> h264SequenceSize(std::span<const std::uint8_t> nal) {
  if (nal.empty() || (nal[0] & 0x1F) != 7) return std::nullopt;
  detail::RbspBits bits(nal.subspan(1));
  const std::uint32_t profile = bits.bits(8);
  bits.bits(16);  // constraint flags, level_idc
  bits.ue();      // seq_parameter_set_id
  std::uint32_t chromaFormat = 1;
  bool separateColourPlanes = false;
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128:
    case 138: case 139: case 134: case 135:
      chromaFormat = bits.ue();
      if (chromaFormat == 3) separateColourPlanes = bits.bit() != 0;
      bits.ue();   // bit_depth_luma_minus8
      bits.ue();   // bit_depth_chroma_minus8
      bits.bit();  // qpprime_y_zero_transform_bypass_flag
      if (bits.bit() != 0) {  // seq_scaling_matrix_present_flag
        for (int i = 0; i < (chromaFormat != 3 ? 8 : 12); ++i) {
          if (bits.bit() != 0) detail::skipScalingList(bits, i < 6 ? 16 : 64);
        }
      }
      break;
    default:
      break;
  }
  bits.ue();  // log2_max_frame_num_minus4
  const std::uint32_t pocType = bits.ue();
  if (pocType == 0) {
    bits.ue();  // log2_max_pic_order_cnt_lsb_minus4
  } else if (pocType == 1) {
    bits.bit();
    bits.se();
    bits.se();
    const std::uint32_t cycle = bits.ue();
    if (cycle > 255) return std::nullopt;
    for (std::uint32_t i = 0; i < cycle; ++i) bits.se();
  }
  bits.ue();   // max_num_ref_frames
  bits.bit();  // gaps_in_frame_num_value_allowed_flag
  const std::uint32_t widthInMbs = bits.ue() + 1;
  const std::uint32_t heightInMapUnits = bits.ue() + 1;
  const bool frameMbsOnly = bits.bit() != 0;
  if (!frameMbsOnly) bits.bit();  // mb_adaptive_frame_field_flag
  bits.bit();                     // direct_8x8_inference_flag
  std::uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
  if (bits.bit() != 0) {  // frame_cropping_flag
    cropLeft = bits.ue();
    cropRight = bits.ue();
    cropTop = bits.ue();
    cropBottom = bits.ue();
  }
  if (bits.failed() || widthInMbs > 1024 || heightInMapUnits > 1024) return std::nullopt;
  // 7.4.2.1.1: the crop is counted in chroma samples (times the frame/field factor vertically).
  const std::uint32_t arrayType = separateColourPlanes ? 0 : chromaFormat;
  const std::uint32_t cropUnitX = arrayType == 0 ? 1 : (arrayType == 3 ? 1 : 2);
  const std::uint32_t cropUnitY =
      (arrayType == 0 || arrayType == 3 ? 1 : (arrayType == 1 ? 2 : 1)) * (frameMbsOnly ? 1 : 2);
  const std::uint32_t width = widthInMbs * 16;
  const std::uint32_t height = heightInMapUnits * 16 * (frameMbsOnly ? 1 : 2);
  const std::uint32_t cropX = cropUnitX * (cropLeft + cropRight);
  const std::uint32_t cropY = cropUnitY * (cropTop + cropBottom);
  if (cropX >= width || cropY >= height) return std::nullopt;
  return VideoSize{width - cropX, height - cropY};
}

// The size in an MPEG-1/MPEG-2 video sequence header (ISO/IEC 13818-2, 6.2.2.1): header starts at
// its start code 00 00 01 B3.
inline std::optional<VideoSize> mpegVideoSequenceSize(std::span<const std::uint8_t> header) {
  if (header.size() < 7 || header[0] != 0 || header[1] != 0 || header[2] != 1 ||
      header[3] != 0xB3) {
    return std::nullopt;
  }
  const std::uint32_t width = std::uint32_t{header[4]} << 4 | header[5] >> 4;
  const std::uint32_t height = std::uint32_t{header[5] & 0x0Fu} << 8 | header[6];
  if (width == 0 || height == 0) return std::nullopt;
  return VideoSize{width, height};
}

enum class VideoCoding { Mpeg, H264 };

// The first picture size announced in an elementary stream's bytes: the first sequence header
// (MPEG video) or sequence parameter set (H.264) behind a start code. Nothing when bytes hold
// none that can be read.
inline std::optional<VideoSize> findVideoSize(std::span<const std::uint8_t> bytes,
                                              VideoCoding coding) {
  for (std::size_t at = 0; at + 4 < bytes.size(); ++at) {
    if (bytes[at] != 0 || bytes[at + 1] != 0 || bytes[at + 2] != 1) continue;
    const std::uint8_t code = bytes[at + 3];
    if (coding == VideoCoding::Mpeg && code == 0xB3) {
      return mpegVideoSequenceSize(bytes.subspan(at));
    }
    // An H.264 NAL header: forbidden_zero_bit 0, nal_unit_type 7. The NAL ends at the next start
    // code; the reader stops long before it could run into it.
    if (coding == VideoCoding::H264 && (code & 0x80) == 0 && (code & 0x1F) == 7) {
      return h264SequenceSize(bytes.subspan(at + 3));
    }
  }
  return std::nullopt;
}

}  // namespace tsmerge
