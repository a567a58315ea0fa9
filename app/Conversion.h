// The one conversion between the interface's wide text and UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "platform/CStringW.h"

// UTF-8 form of a wide text, or "-TX-" when the text cannot be converted
// (a high surrogate as its last character, a value beyond U+10FFFF).
// A surrogate pair is joined; any other lone surrogate is encoded on its own.
std::string WideToUtf8(const wchar_t* text);
inline std::string WideToUtf8(const CStringW& text) { return WideToUtf8(text.GetString()); }

// Wide form of UTF-8 bytes; bytes that are not valid UTF-8 are read as
// Windows-1252 text instead.
CStringW Utf8ToWide(const char* text);
inline CStringW Utf8ToWide(const std::string& text) { return Utf8ToWide(text.c_str()); }

// The bidirectional formatting characters (marks U+200E, U+200F, U+061C;
// embeddings and overrides U+202A..U+202E; isolates U+2066..U+2069), with
// which a text would show other text than it holds: "invoice", U+202E,
// "fdp.sh" shows as "invoicehs.pdf".
inline bool IsBidiFormattingCharacter(wchar_t c) {
    return c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// What remote text never keeps: the C0 and C1 controls and DEL, the Unicode
// line and paragraph separators, and the bidirectional formatting characters.
inline bool IsRemoteControlCharacter(wchar_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029 || IsBidiFormattingCharacter(c);
}

// A name from outside (a torrent's name) as a window shows it, in a title:
// UTF-8 read as Utf8ToWide reads it, without the characters of
// IsRemoteControlCharacter.
CStringW Utf8ToShownText(const std::string& text);

// Text from a remote peer, tracker, DHT node or .torrent file made fit for
// one log line: UTF-8 read, control characters (IsRemoteControlCharacter:
// CR and LF among them) removed, cut to at most maxLength characters.
CStringW CleanRemoteText(std::string_view text, int maxLength = 200);
