#pragma once
// Files compiled into the program from the resources/ folder (dialog
// templates, images, pages), addressed by their path below that folder,
// e.g. "dialogs/64-options.dlg".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

// The bytes of one embedded file, or nothing when there is no such file.
std::optional<std::vector<std::uint8_t>> LoadResource(const std::string& path);

// The paths of the embedded files directly inside one folder ("dialogs"),
// sorted by name.
std::vector<std::string> ListResources(const std::string& folder);

} // namespace Platform
