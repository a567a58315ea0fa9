// Opening web addresses and the program's own files with the user's
// default programs: never through a shell, one address per launch.
#pragma once

#include "platform/CStringW.h"

namespace Platform {
// An http or https address without blanks or control characters that
// parses as a URI with a host.
bool IsWebAddress(const CStringW& address);
// Opens a web address with the default browser; false for anything else.
bool OpenWebAddress(const CStringW& address);
// Opens an existing local file with its default program (file URI).
bool OpenLocalFile(const CStringW& path);
} // namespace Platform
