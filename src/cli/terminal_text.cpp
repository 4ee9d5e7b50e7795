/*
 * Turns a name into text that is safe to show on a terminal. needsEscaping walks the name one
 * sequence at a time, using utf8SequenceLength and isControl. Only when it finds a malformed byte
 * or a control does printableName rebuild the name: it escapes those bytes, doubles backslashes
 * and copies every other sequence unchanged.
 */
#include "cli/terminal_text.h"

#include <cstddef>
#include <cstdint>

namespace tsmerge {
namespace {

// The length of the well-formed UTF-8 sequence at text[at] (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when the byte there does not start one.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
  const std::uint8_t lead = byte(0);
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead < 0x80) return 1;
  // Lead bytes C0 and C1 could only start overlong two-byte forms, so the two-byte range begins at
  // C2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // After E0 the second byte must be A0 or more, which excludes overlong forms; after ED it must
    // be at most 9F, which excludes surrogates.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text counts as invalid, so its lead byte is escaped on
  // its own.
  if (at + length > text.size()) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

bool isControl(std::string_view text, std::size_t at, std::size_t length) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  if (length == 1) return lead < 0x20 || lead == 0x7F;
  // U+0080..U+009F, the C1 controls (CSI among them), are C2 80..C2 9F.
  return length == 2 && lead == 0xC2 && static_cast<std::uint8_t>(text[at + 1]) <= 0x9F;
}

bool needsEscaping(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8SequenceLength(text, at);
    if (length == 0 || isControl(text, at, length)) return true;
    at += length;
  }
  return false;
}

void appendHex(std::string& out, std::uint8_t byte) {
  static const char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0x0F];
}

}  // namespace

std::string printableName(std::string_view name) {
  // A name with nothing to escape comes back as it is, backslashes included; backslashes are
  // doubled only in a name that needs escaping.
  if (!needsEscaping(name)) return std::string(name);
  std::string out;
  out.reserve(name.size() + 8);
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t length = utf8SequenceLength(name, at);
    if (length == 0 || isControl(name, at, length)) {
      // An invalid byte is escaped alone and reading resumes at the next byte. A control is
      // escaped byte by byte, so a two-byte C1 control such as C2 9B becomes \xc2\x9b, in
      // lowercase hex.
      const std::size_t bytes = length == 0 ? 1 : length;
      for (std::size_t i = 0; i < bytes; ++i) {
        const auto byte = static_cast<std::uint8_t>(name[at + i]);
        switch (byte) {
          case '\n': out += "\\n"; break;
          case '\t': out += "\\t"; break;
          case '\r': out += "\\r"; break;
          default: appendHex(out, byte);
        }
      }
      at += bytes;
    } else if (name[at] == '\\') {
      out += "\\\\";
      at += 1;
    } else {
      out.append(name, at, length);
      at += length;
    }
  }
  return out;
}

}  // namespace tsmerge
