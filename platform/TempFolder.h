// A private temporary folder (mode 0700, made with mkdtemp in the user's
// temporary folder). The object owns it: its destructor removes the folder
// with everything in it.
#pragma once

#include <memory>

#include "platform/CStringW.h"

namespace Platform {

class CPrivateTempFolder {
public:
    // Empty Path() when the folder cannot be made.
    explicit CPrivateTempFolder(const char* prefix = "Trelvanix-");
    ~CPrivateTempFolder();
    CPrivateTempFolder(const CPrivateTempFolder&) = delete;
    CPrivateTempFolder& operator=(const CPrivateTempFolder&) = delete;

    // The folder with a trailing '/'.
    const CStringW& Path() const { return m_strPath; }
    bool IsValid() const { return !m_strPath.IsEmpty(); }

private:
    CStringW m_strPath;
};

// The user's temporary folder ($TMPDIR, else /tmp) with a trailing '/'.
CStringW GetTempFolder();

} // namespace Platform

// A path that travels in a message together with the private folder that
// holds its file: the folder goes when the message's payload is freed.
class CPathInPrivateFolder : public CStringW {
public:
    CPathInPrivateFolder(const CStringW& path, std::unique_ptr<Platform::CPrivateTempFolder> folder)
        : CStringW(path), m_pFolder(std::move(folder)) {}

private:
    std::unique_ptr<Platform::CPrivateTempFolder> m_pFolder;
};
