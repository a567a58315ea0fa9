// The main log and the download log: UTF-16LE text files, one time-stamped
// line each.
#pragma once

#include "platform/CStringW.h"
#include "platform/Time.h"

// "<local date and time>  <text>" (the stamp formatted with "%c").
CStringW MakeMainLogLine(const CTime& time, const CStringW& text);
// Appends the line and CR LF as UTF-16LE code units (no byte-order mark).
// Failures are silent.
void AppendMainLogLine(const CStringW& path, const CStringW& line);
// Appends "<local date and time> - <text>" and CR LF; writes the byte-order
// mark first when the file is empty. Failures are silent.
void AppendDownloadsLogLine(const CStringW& path, const CTime& time, const CStringW& text);
// Appends the text and CR LF as UTF-16LE, the byte-order mark first when the
// file is empty. Failures are silent.
void AppendUtf16Line(const CStringW& path, const CStringW& text);
// Recreates a file holding only the UTF-16 byte-order mark.
bool CreateEmptyUtf16File(const CStringW& path);
