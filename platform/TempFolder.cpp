/*
 * Finds the user's temporary folder and makes, owns and removes a private folder inside it. The
 * path is kept as decoded text and turned back into native bytes both for mkdtemp's pattern and
 * for removal.
 */
#include "platform/TempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/File.h"
#include "platform/TextCodec.h"

namespace Platform {

CStringW GetTempFolder() {
    const char* env = std::getenv("TMPDIR");
    // An unset, empty or relative TMPDIR is passed over for /tmp.
    std::string folder = env && *env == '/' ? env : "/tmp";
    if (folder.back() != '/') folder += '/';
    return CStringW(TextCodec::DecodeUtf8OrCp1252(folder));
}

CPrivateTempFolder::CPrivateTempFolder(const char* prefix) {
    std::string pattern = PathToNative(GetTempFolder()) + prefix + "XXXXXX";
    // mkdtemp fills in the XXXXXX in place; on failure the path stays empty, so the destructor
    // removes nothing.
    if (::mkdtemp(pattern.data())) m_strPath = CStringW(TextCodec::DecodeUtf8OrCp1252(pattern + "/"));
}

CPrivateTempFolder::~CPrivateTempFolder() {
    if (m_strPath.IsEmpty()) return;
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(PathToNative(m_strPath)), ec);
}

} // namespace Platform
