#include "win32/system_dialogs.h"

#include <commdlg.h>
#include <shlobj.h>

#include <algorithm>
#include <vector>

#include "merge/path_rules.h"
#include "platform/windows_text.h"
#include "window/window_texts.h"

namespace tsmerge {
namespace {

using windows::narrow;
using windows::widen;

// Longest path the dialogs hand back: the system's limit for wide-character paths.
constexpr DWORD kLongestPath = 32768;

}  // namespace

std::string SystemDialogs::chooseFolder(HWND owner, const std::string& prompt) {
  const std::wstring title = widen(prompt);
  BROWSEINFOW browse{};
  browse.hwndOwner = owner;
  browse.lpszTitle = title.c_str();
  browse.ulFlags = BIF_RETURNONLYFSDIRS;
  PIDLIST_ABSOLUTE chosen = ::SHBrowseForFolderW(&browse);
  if (chosen == nullptr) return {};
  std::vector<wchar_t> path(kLongestPath, L'\0');
  const bool found = ::SHGetPathFromIDListEx(chosen, path.data(), kLongestPath, GPFIDL_DEFAULT);
  ::CoTaskMemFree(chosen);
  if (!found) return {};
  return narrow(path.data(), ::wcslen(path.data()));
}

std::optional<std::string> SystemDialogs::chooseSaveFile(HWND owner, const std::string& filter,
                                                         const std::string& offered) {
  // One entry with the filter's text as its description; it sets no pattern of its own, so every
  // file shows and the name is taken as typed.
  std::wstring filters = widen(filter);
  filters.push_back(L'\0');
  filters += L"*";
  filters.push_back(L'\0');
  std::vector<wchar_t> fileName(kLongestPath, L'\0');
  const std::wstring offeredPath = widen(offered);
  std::copy_n(offeredPath.begin(), std::min<std::size_t>(offeredPath.size(), kLongestPath - 1),
              fileName.begin());
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = filters.c_str();
  dialog.lpstrFile = fileName.data();
  dialog.nMaxFile = kLongestPath;
  // The system asks before an existing file is replaced; the folder must exist.
  dialog.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY |
                 OFN_NOCHANGEDIR;
  if (!::GetSaveFileNameW(&dialog)) return std::nullopt;
  std::string chosen = narrow(fileName.data(), ::wcslen(fileName.data()));
  if (chosen.empty()) return std::nullopt;
  return chosen;
}

bool SystemDialogs::messageBox(HWND owner, const std::string& text, MessageButtons buttons) {
  const UINT type = buttons == MessageButtons::Ok ? MB_OK : MB_OKCANCEL;
  return ::MessageBoxW(owner, widen(text).c_str(), widen(window_texts::kMessageCaption).c_str(),
                       type) == IDOK;
}

bool SystemDialogs::openFolder(const std::string& folder) {
  // Explorer with the folder in quotes, in a normal window; not waited for.
  std::wstring commandLine = widen(explorerCommandLine(folder));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    return false;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return true;
}

}  // namespace tsmerge
