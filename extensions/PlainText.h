// Remote text on its way into a log line or a window.
#pragma once

#include <string>
#include <string_view>

namespace TrelvanixExtension {

// Valid UTF-8 without control characters (IsRemoteControlCharacter: the C0
// and C1 controls, the line and paragraph separators and the bidirectional
// formatting characters): bytes that are not valid UTF-8 are read as
// Windows-1252, as Utf8ToWide reads them, so the result shows the same
// characters minus the controls.
std::string plain_text(std::string_view bytes);

} // namespace TrelvanixExtension
