// The running program's version numbers and version text.
#pragma once

#include <string>
#include <vector>

#include "platform/CStringW.h"

// A version resource: its string blocks (language and code page, e.g.
// "040904b0") with their FileVersion texts.
struct SVersionResource {
    struct Block {
        std::wstring language;
        std::wstring fileVersion;
    };
    std::vector<Block> blocks;
    bool damaged = false; // reading it fails
};

// The program's own compiled-in version resource.
const SVersionResource& ProgramVersionResource();

class CVersionsInfo {
public:
    CVersionsInfo();
    explicit CVersionsInfo(const SVersionResource& resource);
    virtual ~CVersionsInfo() = default;

    CStringW GetVersionString() const;

    int m_nMajor = 0;
    unsigned m_nMinor = 0;
    unsigned m_nBuild = 0;
    unsigned m_nRevision = 0;

private:
    void Parse(const SVersionResource& resource);
    std::wstring m_text;
    bool m_hasText = false;
};
