// Reading the clipboard's text (the CLIPBOARD selection).
#pragma once

#include <cstddef>

#include "platform/CStringW.h"

// The clipboard's text when it holds valid UTF-8 of at most maxBytes bytes
// (a text with a zero byte counts as invalid). False, with text untouched,
// when it holds no text, anything else, or when there is no display.
bool ReadClipboardText(CStringW& text, std::size_t maxBytes);
