// tsmerge.exe: the command line on Windows. Arguments come in as wide characters and go to the
// shared command line as UTF-8; its text goes out through the console so that Chinese shows.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "platform/windows_console.h"
#include "platform/platform.h"
#include "platform/windows_text.h"

namespace {

// FOLDER may be given relative to the working folder (or to the current drive's root); the job
// wants a drive path. A network path (\\server\share) stays as it is, and is refused.
std::string absoluteFolder(const std::string& folder) {
  if (folder.empty() || folder.rfind("\\\\", 0) == 0 || folder.rfind("//", 0) == 0) return folder;
  const std::wstring wide = tsmerge::windows::widen(folder);
  const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return folder;
  std::wstring full(size, L'\0');
  const DWORD written = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (written == 0 || written >= size) return folder;
  full.resize(written);
  return tsmerge::windows::narrow(full);
}

// Ctrl+C, Ctrl+Break and the console's closing would end the process at once and leave the
// unnamed output's hidden file behind. Instead the merge stops before its next piece, removes what
// it wrote, and the exit code is the one a POSIX shell gives for the matching signal: 130 for
// Ctrl+C and Ctrl+Break (SIGINT), 129 for the console closed or the session ending (SIGHUP).
std::atomic<int> caughtEvent{0};
HANDLE mergeEnded = nullptr;  // set once the merge has cleaned up after itself

BOOL WINAPI noteConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      caughtEvent = 2;
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends when this returns: first let the merge remove its file.
      caughtEvent = 1;
      if (mergeEnded != nullptr) ::WaitForSingleObject(mergeEnded, 4000);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  using tsmerge::windows::ConsoleBuffer;
  using tsmerge::windows::StandardStream;
  ConsoleBuffer outBuffer(StandardStream::Output);
  ConsoleBuffer errBuffer(StandardStream::Error);
  std::ostream out(&outBuffer);
  std::ostream err(&errBuffer);

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(tsmerge::windows::narrow(argv[i]));
  tsmerge::CliOptions options = tsmerge::parseCliOptions(args);
  if (options.help) {
    out << tsmerge::cliHelpText() << std::flush;
    return tsmerge::kExitJoined;
  }
  if (!options.usageError.empty()) {
    err << "tsmerge: " << options.usageError << "\n"
        << "Try 'tsmerge --help' for more information.\n"
        << std::flush;
    return tsmerge::kExitUsage;
  }
  options.folder = absoluteFolder(options.folder);
  // --playlist FILE without FOLDER is a path too; with FOLDER it is a name in it.
  if (options.folder.empty() && !options.playlist.empty()) {
    options.playlist = absoluteFolder(options.playlist);
  }
  tsmerge::CliEnvironment environment;
  // Windows users set none of the three: then the language of the system's own messages decides.
  environment.language = tsmerge::messageLanguage(
      std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"),
      tsmerge::windows::userSpeaksChinese() ? tsmerge::CliLanguage::Chinese
                                            : tsmerge::CliLanguage::English);
  environment.progressToTerminal = tsmerge::windows::isConsole(StandardStream::Error);
  environment.outputIsTerminal = tsmerge::windows::isConsole(StandardStream::Output);
  environment.caughtSignal = [] { return caughtEvent.load(); };
  mergeEnded = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(noteConsoleEvent, TRUE);
  tsmerge::PlatformFileAccess files;
  const int status = tsmerge::runCli(options, files, out, err, environment);
  out.flush();
  err.flush();
  if (mergeEnded != nullptr) ::SetEvent(mergeEnded);
  return status;
}
