// The files that restoring the saved torrents reads from the data folder
// (the ".torrent" copies, their resume and piece filter data), read on a
// worker thread while the session starts, and handed out once each.
#pragma once

#include <future>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/CStringW.h"

class CPreloadedFiles {
public:
    CPreloadedFiles() = default;
    ~CPreloadedFiles();
    CPreloadedFiles(const CPreloadedFiles&) = delete;
    CPreloadedFiles& operator=(const CPreloadedFiles&) = delete;

    // Starts reading the folder's files (folder ends with a slash).
    void Start(const CStringW& folder);
    // Reads a file as ReadWholeFile does: a file of the folder from what the
    // worker read (waiting for it); any other, one the worker could not
    // read, or one the folder did not hold when it was listed, from the
    // disk.
    bool Read(const CStringW& path, std::string& bytes, size_t maxBytes);
    // Waits at most ms for the worker; true when Read answers without waiting.
    bool WaitReady(unsigned long ms) const;
    // Drops what nobody asked for; later reads go to the disk.
    void Clear();

private:
    struct SFolder {
        bool listed = false;
        // Name to contents; empty where the worker could not read it or
        // the contents were handed out.
        std::unordered_map<std::wstring, std::optional<std::string>> files;
    };
    void Wait();

    CStringW m_strFolder;
    std::future<SFolder> m_Loading;
    SFolder m_Folder;
};
