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

    // Batches: between BeginBatch and the matching EndBatch every change is
    // kept in memory and the file is written once, when the outermost batch
    // ends. EndBatch returns the result of that write (true when nothing
    // changed or an outer batch is still open). Use CRegistryBatch.
    void BeginBatch();
    bool EndBatch();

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
    int m_batchDepth = 0;
    bool m_batchDirty = false;
};

// One scope, one write of the store: every profile write inside the scope
// reaches the file together when the scope ends (or at Commit).
class CRegistryBatch {
public:
    explicit CRegistryBatch(CRegistryStore& store) : m_store(&store) { store.BeginBatch(); }
    ~CRegistryBatch() { Commit(); }
    CRegistryBatch(const CRegistryBatch&) = delete;
    CRegistryBatch& operator=(const CRegistryBatch&) = delete;
    // Ends the batch now; the result of the write (see EndBatch).
    bool Commit() {
        if (!m_store) return m_result;
        m_result = m_store->EndBatch();
        m_store = nullptr;
        return m_result;
    }

private:
    CRegistryStore* m_store;
    bool m_result = true;
};
