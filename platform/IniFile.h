// INI files with the semantics of the Windows profile functions: section
// and key names compare case-insensitively, a new key is appended at the end
// of its section, a new section at the end of the file; values are trimmed
// and quotes around them removed. A value that would not read back the same
// that way (control characters, blanks at either end, quotes around it) is
// written in quotes, with backslashes doubled and control characters as \xHH.
// The whole file is held in memory and saved in one atomic write, in the
// encoding it was read in (UTF-16LE with a byte-order mark, or UTF-8).
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/CStringW.h"

class CIniFile {
public:
    enum class Encoding { Utf16Le, Utf8 };

    CIniFile() = default;
    // Reads a file. A missing file gives an empty document (true). A file
    // that cannot be read gives false with the reason in error.
    bool Load(const CStringW& path, CStringW* error = nullptr);
    // Parses text bytes (BOM decides the encoding).
    void Parse(const std::string& bytes);
    bool Save(const CStringW& path) const;
    std::string Serialize() const;

    Encoding GetEncoding() const { return m_encoding; }
    void SetEncoding(Encoding e) { m_encoding = e; }

    bool HasSection(const wchar_t* section) const;
    std::optional<CStringW> Get(const wchar_t* section, const wchar_t* key) const;
    CStringW GetString(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue = L"") const;
    // As GetPrivateProfileInt: a leading decimal number, else the default.
    int GetInt(const wchar_t* section, const wchar_t* key, int defaultValue) const;
    void SetString(const wchar_t* section, const wchar_t* key, const wchar_t* value);
    void DeleteKey(const wchar_t* section, const wchar_t* key);
    void DeleteSection(const wchar_t* section);
    std::vector<CStringW> SectionNames() const;
    // Keys of a section with their values, in file order.
    std::vector<std::pair<CStringW, CStringW>> Entries(const wchar_t* section) const;

private:
    struct Section {
        CStringW name;
        std::vector<std::pair<CStringW, CStringW>> entries;
    };
    Section* Find(const wchar_t* section);
    const Section* Find(const wchar_t* section) const;
    Section& AddSection(const wchar_t* section);
    void RebuildIndex();
    static std::wstring IndexKey(const wchar_t* section);
    std::vector<Section> m_sections;
    // Sections by their lower-cased name: a queue file holds hundreds.
    std::unordered_map<std::wstring, size_t> m_index;
    Encoding m_encoding = Encoding::Utf16Le;
};

// The Windows profile-file calls, each reading and (for writes) atomically
// rewriting the whole file.
DWORD GetPrivateProfileStringW(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                               wchar_t* buffer, DWORD size, const wchar_t* fileName);
UINT GetPrivateProfileIntW(const wchar_t* section, const wchar_t* key, int defaultValue, const wchar_t* fileName);
// A null key deletes the section, a null value deletes the key.
BOOL WritePrivateProfileStringW(const wchar_t* section, const wchar_t* key, const wchar_t* value,
                                const wchar_t* fileName);
