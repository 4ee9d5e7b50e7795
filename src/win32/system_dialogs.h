#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "window/result_message.h"

namespace tsmerge {

// The dialogs the window opens, behind one seam: the program uses the system's, tests answer them
// without showing anything. Texts and paths are UTF-8.
class WindowDialogs {
 public:
  virtual ~WindowDialogs() = default;
  // The shell's folder browser, modal over owner, with the prompt above the tree: the chosen
  // folder's path, or an empty text when the user cancelled or the item has no path.
  virtual std::string chooseFolder(HWND owner, const std::string& prompt) = 0;
  // The common save dialog with one filter entry described by filter, offering the path offered:
  // the confirmed path (the dialog asked before a file is replaced), or nothing.
  virtual std::optional<std::string> chooseSaveFile(HWND owner, const std::string& filter,
                                                    const std::string& offered) = 0;
  // A modal message box captioned window_texts::kMessageCaption owned by owner: true when OK was
  // pressed.
  virtual bool messageBox(HWND owner, const std::string& text, MessageButtons buttons) = 0;
  // Opens the folder in Explorer without waiting for it; false when Explorer could not be started.
  virtual bool openFolder(const std::string& folder) = 0;
};

// The system's own dialogs.
class SystemDialogs final : public WindowDialogs {
 public:
  std::string chooseFolder(HWND owner, const std::string& prompt) override;
  std::optional<std::string> chooseSaveFile(HWND owner, const std::string& filter,
                                            const std::string& offered) override;
  bool messageBox(HWND owner, const std::string& text, MessageButtons buttons) override;
  bool openFolder(const std::string& folder) override;
};

}  // namespace tsmerge
