// The main log, the download log and the torrents' logs: UTF-16LE text
// files, one line each. Each is bounded: a log that grows past its bound is
// cut to its newest half (whole lines), so that whatever peers make it say
// never fills the disk.
#pragma once

#include "platform/CStringW.h"
#include "platform/Time.h"

// The main log and the download log: 4 MiB, tens of thousands of lines.
constexpr unsigned long long kMainLogMaxBytes = 4ull << 20;
// A torrent's own log (it outlives the run): 1 MiB, about ten thousand lines.
constexpr unsigned long long kTorrentLogMaxBytes = 1ull << 20;

// "<local date and time>  <text>" (the stamp formatted with "%c").
CStringW MakeMainLogLine(const CTime& time, const CStringW& text);
// Appends the line and CR LF as UTF-16LE code units (no byte-order mark).
// Failures are silent.
void AppendMainLogLine(const CStringW& path, const CStringW& line);
// Appends "<local date and time> - <text>" and CR LF; writes the byte-order
// mark first when the file is empty. Failures are silent.
void AppendDownloadsLogLine(const CStringW& path, const CTime& time, const CStringW& text);
// Appends the text and CR LF as UTF-16LE, the byte-order mark first when the
// file is empty; a file past maxBytes is cut. Failures are silent.
void AppendUtf16Line(const CStringW& path, const CStringW& text, unsigned long long maxBytes);
// Recreates a file holding only the UTF-16 byte-order mark.
bool CreateEmptyUtf16File(const CStringW& path);
