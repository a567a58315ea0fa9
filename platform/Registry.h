// The per-user settings store: one ".reg" text file (the format regedit
// exports, "Windows Registry Editor Version 5.00") holding typed values in
// sections below one root key. Every change rewrites the file atomically.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/CStringW.h"

class CRegistryStore {
public:
    enum class Type { Dword, String, Binary };
    struct Value {
        CStringW name;
        Type type = Type::String;
        DWORD dword = 0;
        CStringW text;
        std::vector<BYTE> bytes;
    };
    struct Section {
        CStringW name;
        std::vector<Value> values;
    };

    // rootKey is the key the sections live under, for example
    // "HKEY_CURRENT_USER\Software\Brenvolt\Trelvanix".
    CRegistryStore() = default;
    // Opens (and loads) the file. A damaged file is moved aside to
    // "<file>.bad", its problem kept for LoadError(), and the store starts
    // empty so that every value takes its default.
    void Open(const CStringW& filePath, const CStringW& rootKey);
    const CStringW& FilePath() const { return m_path; }
    const CStringW& RootKey() const { return m_root; }
    // The problem found when the file was loaded (empty when it was fine).
    CStringW LoadError() const;

    std::optional<DWORD> GetDword(const wchar_t* section, const wchar_t* name) const;
    std::optional<CStringW> GetString(const wchar_t* section, const wchar_t* name) const;
    std::optional<std::vector<BYTE>> GetBinary(const wchar_t* section, const wchar_t* name) const;
    std::optional<Value> Get(const wchar_t* section, const wchar_t* name) const;

    bool SetDword(const wchar_t* section, const wchar_t* name, DWORD value);
    bool SetString(const wchar_t* section, const wchar_t* name, const wchar_t* value);
    bool SetBinary(const wchar_t* section, const wchar_t* name, const BYTE* data, size_t size);
    bool DeleteValue(const wchar_t* section, const wchar_t* name);
    bool DeleteSection(const wchar_t* section);

    // Whole-store text in the .reg format (UTF-16LE with byte-order mark).
    std::string Serialize() const;
    // Parses the .reg text (UTF-16 with BOM or UTF-8); false with a reason on
    // any malformed line.
    static bool Parse(const std::string& bytes, const CStringW& rootKey, std::vector<Section>& out,
                      CStringW& error);
    // Writes the store to another file in the same format (the options
    // dialog's export).
    bool ExportTo(const CStringW& path) const;

private:
    Section* FindSection(const wchar_t* section);
    const Section* FindSection(const wchar_t* section) const;
    Value& Slot(const wchar_t* section, const wchar_t* name);
    bool Save();
    std::string SerializeLocked() const;

    mutable std::recursive_mutex m_lock;
    CStringW m_path;
    CStringW m_root;
    CStringW m_loadError;
    std::vector<Section> m_sections;
};
