// Remote text on its way into a log line or a window.
#pragma once

#include <string>
#include <string_view>

namespace TrelvanixExtension {

// Valid UTF-8 without control characters (U+0000..U+001F, U+007F..U+009F):
// bytes that are not valid UTF-8 are read as Windows-1252, as Utf8ToWide
// reads them, so the result shows the same characters minus the controls.
std::string plain_text(std::string_view bytes);

} // namespace TrelvanixExtension
