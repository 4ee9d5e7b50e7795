#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "merge/file_error.h"
#include "merge/playlist_sources.h"

namespace tsmerge {

// The reason of a file error in Chinese: this program's own words for the common system errors
// (missing, permission denied, disk full, read-only file system, a folder, a name Windows does
// not allow, a path too long, …) and for what it finds wrong with a file; the system's own words
// for the rest.
std::string chineseReason(const FileError& error);

// Why a source was left out of a join, in Chinese: what is wrong with it ("不是 TS 文件"), or
// "读取失败：" and the reason where the system could not open or read it.
std::string chineseLeftOutReason(const FileError& error);

// Why a playlist is not followed, in Chinese: the playlist, its line, and what is wrong there.
std::string chinesePlaylistFailure(const PlaylistFailure& failure);

// "1.1 MiB": a size for people to read.
std::string humanBytes(std::uint64_t bytes);

// The text with %1, %2, … replaced by the arguments in their order.
std::string withArguments(std::string_view text, std::initializer_list<std::string> arguments);

}  // namespace tsmerge
