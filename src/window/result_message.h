#pragma once

#include <optional>
#include <string>

#include "merge/timeline_mode.h"

namespace tsmerge {

struct MergeResult;

enum class MessageButtons { Ok, OkCancel };

// What a message box answers: Cancel also when it was closed.
enum class BoxAnswer { Ok, Cancel };

// A message box as a window shows it: caption window_texts::kMessageCaption, no icon, plain text.
struct ResultMessage {
  std::string text;
  MessageButtons buttons = MessageButtons::Ok;
};

// The box that tells a merge's result in the window's words; nothing when no output was asked
// for. The window's own text comes first, then what this merge found: why a folder or an output
// failed (the output named, with its reason), the files joined as they are although they are not
// transport streams, the files left out with their reasons. A join is told with OK and Cancel
// (OK opens the output's folder). After a correction that left the timeline stepping back more
// often than the plain join (correction: both counts), a line says so and suggests the
// continuous timeline.
std::optional<ResultMessage> resultMessage(const MergeResult& result,
                                           std::optional<StepsBack> correction = {});

}  // namespace tsmerge
