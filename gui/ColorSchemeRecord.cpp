/*
 * Loads a fixed-size colour-scheme record, preferring the file and falling back to a profile value
 * read through an injectable reader. It also decodes little-endian doubles and dwords from the
 * record and clamps doubles to colour channels. The field readers use std::string::at, so an
 * offset that runs past the record throws std::out_of_range.
 */
#include "gui/ColorSchemeRecord.h"

#include <cstring>

#include "platform/File.h"
#include "platform/WinApp.h"

namespace TrelvanixGrafik {

ProfileBinaryReader ApplicationProfileReader() {
    // AfxGetApp is asked at each call, not when the reader is made, so a reader built before the
    // application object exists still works later.
    return [](const wchar_t* valueName) -> std::optional<std::vector<BYTE>> {
        CWinApp* app = AfxGetApp();
        if (!app) return std::nullopt;
        return app->Profile().GetBinary(L"Configuration", valueName);
    };
}

ESchemeSource ReadSchemeRecord(const CStringW& folder, const wchar_t* fileName, const wchar_t* valueName,
                               size_t size, std::string& record, const ProfileBinaryReader& registry) {
    // Cleared first, so every None result leaves the record empty.
    record.clear();
    if (folder.IsEmpty()) return ESchemeSource::None;
    CStringW path = folder + fileName;
    std::string bytes;
    // A file of another length, or one that yields fewer bytes than its
    // length, is no record.
    if (ReadWholeFile(path, bytes, size) && bytes.size() == size) {
        record = std::move(bytes);
        return ESchemeSource::File;
    }
    if (registry) {
        if (auto value = registry(valueName); value && value->size() == size) {
            record.assign(reinterpret_cast<const char*>(value->data()), value->size());
            return ESchemeSource::Registry;
        }
    }
    return ESchemeSource::None;
}

double RecordDouble(const std::string& record, size_t offset) {
    std::uint64_t bits = 0;
    // Byte offset+7 is shifted in first and offset+0 last, so offset+0 ends in the low byte.
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | static_cast<unsigned char>(record.at(offset + size_t(i)));
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

std::uint32_t RecordDword(const std::string& record, size_t offset) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(record.at(offset + size_t(i)));
    return v;
}

int ClampChannel(double v) {
    if (!(v > 0.0)) return 0; // also a value that is no number
    if (v >= 255.0) return 255;
    return int(v);
}

} // namespace TrelvanixGrafik
