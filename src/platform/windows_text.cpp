#include "platform/windows_text.h"

#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <vector>

namespace tsmerge::windows {

std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  // The first call, with no buffer, only measures the UTF-16 length; the second writes into a
  // string of exactly that size, so no terminator is added.
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                           nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        length);
  return wide;
}

std::string narrow(const wchar_t* utf16, std::size_t length) {
  // Same two-pass scheme as widen: measure the UTF-8 byte count, then fill a string of that size.
  if (length == 0) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, utf16, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16, static_cast<int>(length), text.data(), size, nullptr,
                        nullptr);
  return text;
}

std::string narrow(const std::wstring& utf16) { return narrow(utf16.data(), utf16.size()); }

namespace {

// The system's own words for an error code, without the line break it ends them with.
std::string systemText(unsigned long code) {
  wchar_t* buffer = nullptr;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the call allocate the text and store its address through
  // the buffer argument, hence &buffer cast to wchar_t*; LocalFree below releases it.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length != 0 && buffer != nullptr ? std::wstring(buffer, length) : L"";
  if (buffer != nullptr) ::LocalFree(buffer);
  // System messages end in a line break, so trailing CR, LF and spaces go; when nothing is left,
  // or the system has no text for the code, the number itself is reported, as in "system error
  // 1234".
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) return "system error " + std::to_string(code);
  return narrow(text);
}

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Resolves "." and "..", and reads repeated separators as one, in the part after the root;
// a final separator is kept.
std::wstring normalizedTail(const std::wstring& tail) {
  // Splits on either separator and keeps a stack of names: "." and empty names are skipped, and
  // ".." pops one name or is dropped when none is left, so nothing climbs above the root. For
  // "a/./b/../c/" the stack ends as a, c, and with the final separator the result is "a\c\".
  std::vector<std::wstring> names;
  std::wstring name;
  const auto endName = [&] {
    if (name == L"..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != L".") {
      names.push_back(name);
    }
    name.clear();
  };
  for (const wchar_t c : tail) {
    if (isSeparator(c)) {
      endName();
    } else {
      name += c;
    }
  }
  const bool finalSeparator = !tail.empty() && isSeparator(tail.back());
  endName();
  std::wstring joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined += L'\\';
    joined += names[i];
  }
  if (finalSeparator && !joined.empty()) joined += L'\\';
  return joined;
}

}  // namespace

std::wstring extendedPath(const std::string& utf8Path) {
  std::wstring path = widen(utf8Path);
  // Already in the system's own form: taken as it is.
  if (path.rfind(L"\\\\?\\", 0) == 0) return path;
  // A drive path needs a letter, a colon and a separator; "C:x" (relative to that drive's current
  // folder) and "\x" are not drive paths and go to GetFullPathNameW.
  const bool drivePath = path.size() >= 3 && std::iswalpha(path[0]) && path[1] == L':' &&
                         isSeparator(path[2]);
  const bool uncPath = path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
  if (!drivePath && !uncPath) {
    // Relative to the working folder (or to the current drive): the system makes it absolute.
    const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::wstring full(size, L'\0');
    const DWORD written = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    // The first call returns the size including the terminator, a successful second call the
    // length without it, so a result not below size means failure; the path is then returned
    // unprefixed.
    if (written == 0 || written >= size) return path;
    full.resize(written);
    return extendedPath(narrow(full));
  }
  // For "C:/x/../y" this gives "\\?\C:\y".
  if (drivePath) return L"\\\\?\\" + path.substr(0, 2) + L"\\" + normalizedTail(path.substr(3));
  // \\server\share\rest: the server and share stay, the rest is normalized.
  std::size_t at = 2;
  // Skips the two components after the leading separators: for "//srv/share/a" at stops at 12,
  // just past "share/", and the root becomes "srv\share\"; a path without a share leaves an empty
  // tail.
  for (int parts = 0; parts < 2 && at < path.size(); ++parts) {
    const std::size_t next = path.find_first_of(L"\\/", at);
    at = next == std::wstring::npos ? path.size() : next + 1;
  }
  std::wstring root = path.substr(2, at - 2);
  for (wchar_t& c : root) {
    if (c == L'/') c = L'\\';
  }
  return L"\\\\?\\UNC\\" + root + normalizedTail(path.substr(at));
}

std::string errorText(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
      return "no such file or directory";
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return "a name Windows does not allow";
    case ERROR_DIRECTORY:
      return "not a directory";
    case ERROR_FILENAME_EXCED_RANGE:
      return "file name too long";
    case ERROR_ACCESS_DENIED:
      return "permission denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "the file is in use by another program";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "no space left on device";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return "file exists";
    case ERROR_WRITE_PROTECT:
      return "read-only file system";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "out of memory";
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
      return "input/output error";
    default:
      return systemText(code);
  }
}

bool isAllowedName(const std::wstring& name) {
  if (name.empty() || name.back() == L'.' || name.back() == L' ') return false;
  for (const wchar_t c : name) {
    // c < 0x20 is tested first, which also keeps a NUL from reaching wcschr, where it would match
    // the set's terminator.
    if (c < 0x20 || std::wcschr(L"<>:\"/\\|?*", c) != nullptr) return false;
  }
  // A device name stands for the device whatever follows its first dot, and spaces before it.
  std::wstring base = name.substr(0, name.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  // The base is compared in upper case, so "nul .txt" gives "NUL" once the spaces before the dot
  // are gone, and is refused.
  for (wchar_t& c : base) c = static_cast<wchar_t>(std::towupper(c));
  if (base == L"CON" || base == L"PRN" || base == L"AUX" || base == L"NUL" ||
      base == L"CONIN$" || base == L"CONOUT$") {
    return false;
  }
  // base[3] is read only when the base has exactly four characters; "COM1.log" is refused, "COM10"
  // allowed.
  const bool numbered = base.size() == 4 && (base.compare(0, 3, L"COM") == 0 ||
                                             base.compare(0, 3, L"LPT") == 0);
  // COM0 to COM9 and LPT0 to LPT9, the superscript digits ¹ ² ³ too.
  return !(numbered && ((base[3] >= L'0' && base[3] <= L'9') || base[3] == L'\u00B9' ||
                        base[3] == L'\u00B2' || base[3] == L'\u00B3'));
}

bool userSpeaksChinese() { return PRIMARYLANGID(::GetUserDefaultUILanguage()) == LANG_CHINESE; }

}  // namespace tsmerge::windows
