// Reading a colour-scheme record: from the file in the colour-scheme folder
// when it holds exactly the record's size, else from the binary value of
// that name in the profile section "Configuration" when it holds exactly the
// record's size. The program never writes scheme records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/CStringW.h"

namespace TrelvanixGrafik {

// Reads a binary profile value of the section "Configuration"; nothing when
// the section or the value is missing.
using ProfileBinaryReader = std::function<std::optional<std::vector<BYTE>>(const wchar_t* valueName)>;
// The application's profile (nothing without an application object).
ProfileBinaryReader ApplicationProfileReader();

enum class ESchemeSource { None, File, Registry };

// With an empty folder nothing is read (None). Otherwise the file
// folder + fileName (no separator inserted) is read when it has exactly
// size bytes and the whole record could be read; else the registry value.
ESchemeSource ReadSchemeRecord(const CStringW& folder, const wchar_t* fileName, const wchar_t* valueName,
                               size_t size, std::string& record, const ProfileBinaryReader& registry);

// Little-endian fields of a record.
double RecordDouble(const std::string& record, size_t offset);
std::uint32_t RecordDword(const std::string& record, size_t offset);

// Channel value 0..255 from a double: truncated toward zero and clamped; a
// value that is no number gives 0.
int ClampChannel(double v);

} // namespace TrelvanixGrafik
