/*
 * Helpers for the Windows tests that work on real files. LiveFolder makes a folder unique to the
 * process under the system's temporary folder and removes its whole tree when it goes out of
 * scope. The free functions write, read, test and list files by UTF-8 path. Each Win32 call gets a
 * wide path through windows::extendedPath or widen, so Chinese names and spaces pass through.
 */
#pragma once

// Live folders and files for the Windows tests, under the system's temporary folder.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/windows_text.h"

namespace tsmerge::testing {

// A fresh folder under the system's temporary folder, as a UTF-8 drive path without a final "\",
// removed with everything in it at the end.
class LiveFolder {
 public:
  explicit LiveFolder(const std::string& leaf) {
    wchar_t temp[MAX_PATH + 1];
    // GetTempPathW returns the length without the terminator, and narrow takes exactly that many
    // characters; the trailing backslash is dropped next so the join below has just one.
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
    std::string base = windows::narrow(temp, length);
    if (!base.empty() && base.back() == '\\') base.pop_back();
    // The process id keeps runs in parallel processes apart; leaf keeps the folders of one run
    // apart.
    path_ = base + "\\tsmerge-" + std::to_string(::GetCurrentProcessId()) + "-" + leaf;
    ::CreateDirectoryW(windows::widen(path_).c_str(), nullptr);
  }
  ~LiveFolder() { removeTree(windows::extendedPath(path_)); }
  // Not copyable: a copy would remove the same tree twice.
  LiveFolder(const LiveFolder&) = delete;
  LiveFolder& operator=(const LiveFolder&) = delete;
  const std::string& path() const { return path_; }
  // Joins a name under the folder with a single backslash.
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

 private:
  // Depth first: subfolders are emptied and removed before their parent, and attributes are reset
  // before each delete so read-only files go too.
  static void removeTree(const std::wstring& folder) {
    WIN32_FIND_DATAW entry{};
    const HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring child = folder + L"\\" + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          removeTree(child);
        } else {
          ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
          ::DeleteFileW(child.c_str());
        }
      } while (::FindNextFileW(search, &entry));
      ::FindClose(search);
    }
    ::RemoveDirectoryW(folder.c_str());
  }
  std::string path_;
};

// CREATE_ALWAYS replaces any existing file; the result is true only if every byte was written.
inline bool writeFile(const std::string& path, const std::string& bytes) {
  const HANDLE file = ::CreateFileW(windows::extendedPath(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                              nullptr) && written == bytes.size();
  ::CloseHandle(file);
  return ok;
}

// The file's bytes, or "<missing>" when it cannot be opened.
inline std::string readFile(const std::string& path) {
  const HANDLE file = ::CreateFileW(windows::extendedPath(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string bytes;
  // Reads in 64 KiB pieces until ReadFile fails or returns nothing, which marks the end.
  char piece[65536];
  DWORD got = 0;
  while (::ReadFile(file, piece, sizeof piece, &got, nullptr) && got > 0) bytes.append(piece, got);
  ::CloseHandle(file);
  return bytes;
}

inline bool exists(const std::string& path) {
  return ::GetFileAttributesW(windows::extendedPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The names of the folder's entries, "." and ".." left out.
inline std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW entry{};
  const HANDLE search =
      ::FindFirstFileW((windows::extendedPath(folder) + L"\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(windows::narrow(name));
  } while (::FindNextFileW(search, &entry));
  ::FindClose(search);
  return names;
}

// A Linux path as Wine shows it: Z: and "\" separators.
inline std::string wineDrivePath(std::string linuxPath) {
  // Turns "/a/b" into "Z:\a\b".
  for (char& c : linuxPath) {
    if (c == '/') c = '\\';
  }
  return "Z:" + linuxPath;
}

}  // namespace tsmerge::testing
