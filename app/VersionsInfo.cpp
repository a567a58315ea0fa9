#include "app/VersionsInfo.h"

#include <cwchar>
#include <stdexcept>

#ifndef TRELVANIX_FILE_VERSION
#define TRELVANIX_FILE_VERSION L"2, 1, 0, 77"
#endif

const SVersionResource& ProgramVersionResource() {
    static const SVersionResource resource{{{L"040904b0", TRELVANIX_FILE_VERSION}}, false};
    return resource;
}

CVersionsInfo::CVersionsInfo() : CVersionsInfo(ProgramVersionResource()) {}

CVersionsInfo::CVersionsInfo(const SVersionResource& resource) { Parse(resource); }

void CVersionsInfo::Parse(const SVersionResource& resource) {
    auto find = [&](const wchar_t* language) -> const std::wstring* {
        for (const auto& b : resource.blocks)
            if (b.language == language) return &b.fileVersion;
        return nullptr;
    };
    try {
        // Throwing sends a damaged resource into the same fallback as a missing block.
        if (resource.damaged) throw std::runtime_error("damaged version resource");
        if (const std::wstring* english = find(L"040904b0")) {
            m_text = *english;
            m_hasText = true;
            // Example: "2, 1, 0, 77" gives 2, 1, 0 and 77, because %u skips the space after each
            // comma. Fields that swscanf cannot read keep their previous values.
            std::swscanf(m_text.c_str(), L"%d,%u,%u,%u", &m_nMajor, &m_nMinor, &m_nBuild, &m_nRevision);
        } else if (const std::wstring* german = find(L"040704b0")) {
            m_text = *german;
            m_hasText = true;
            std::swscanf(m_text.c_str(), L"%d.%u.%u.%u", &m_nMajor, &m_nMinor, &m_nBuild, &m_nRevision);
        } else {
            m_text = L"0.0.0.0";
            m_hasText = true;
        }
    } catch (...) {
        m_text = L"0.0.0.0";
        m_hasText = true;
    }
}

CStringW CVersionsInfo::GetVersionString() const {
    // Parse sets m_hasText on each of its paths.
    if (!m_hasText) return CStringW(L"Version -1.0");
    return CStringW(m_text);
}
