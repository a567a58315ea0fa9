// Files with the interface the program's code expects, on POSIX.
#pragma once

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "platform/CStringW.h"

class CFileException : public std::exception {
public:
    enum Cause { none = 0, genericException, fileNotFound, badPath, accessDenied, diskFull, endOfFile };
    CFileException(Cause cause = genericException, int osError = 0, CStringW fileName = CStringW());
    const char* what() const noexcept override { return m_what.c_str(); }
    Cause m_cause;
    int m_lOsError;
    CStringW m_strFileName;

private:
    std::string m_what;
};

// Path text as the file system takes it (UTF-8 bytes).
std::string PathToNative(const wchar_t* path);

class CFile {
public:
    enum OpenFlags : unsigned {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareDenyNone = 0x0040,
        shareDenyWrite = 0x0020,
        shareExclusive = 0x0010,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeText = 0x4000,
        typeBinary = 0x8000,
        // Every write goes to the end of the file, also when another
        // writer has added to it since (O_APPEND).
        modeAppend = 0x10000,
    };
    enum SeekPosition { begin = 0, current = 1, end = 2 };

    CFile() = default;
    CFile(const wchar_t* fileName, unsigned openFlags); // throws CFileException
    virtual ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    virtual BOOL Open(const wchar_t* fileName, unsigned openFlags, CFileException* error = nullptr);
    virtual void Close();
    virtual UINT Read(void* buffer, UINT count);
    virtual void Write(const void* buffer, UINT count);
    virtual ULONGLONG Seek(LONGLONG offset, UINT from);
    ULONGLONG SeekToEnd() { return Seek(0, end); }
    void SeekToBegin() { Seek(0, begin); }
    virtual ULONGLONG GetPosition() const;
    virtual ULONGLONG GetLength() const;
    virtual void SetLength(ULONGLONG length);
    virtual void Flush();
    bool IsOpen() const { return m_fd >= 0; }
    int Handle() const { return m_fd; }
    const CStringW& GetFilePath() const { return m_path; }

protected:
    [[noreturn]] void ThrowErrno(int err) const;
    int m_fd = -1;
    unsigned m_flags = 0;
    CStringW m_path;
};

// A file read and written as text lines. Narrow text is read as UTF-8
// (falling back to Windows-1252 for bytes that are not UTF-8) and written as
// UTF-8. Reading is buffered; writes go straight to the descriptor.
class CStdioFile : public CFile {
public:
    CStdioFile() = default;
    CStdioFile(const wchar_t* fileName, unsigned openFlags);
    BOOL Open(const wchar_t* fileName, unsigned openFlags, CFileException* error = nullptr) override;
    UINT Read(void* buffer, UINT count) override;
    ULONGLONG Seek(LONGLONG offset, UINT from) override;
    ULONGLONG GetPosition() const override;
    void Close() override;
    // Returns FALSE at the end of the file. The line ending is removed.
    virtual BOOL ReadString(CStringW& line);
    // Returns the buffer with the next line (its LF kept), or nullptr at the end.
    virtual wchar_t* ReadString(wchar_t* buffer, UINT size);
    virtual void WriteString(const wchar_t* text);

private:
    bool ReadRawLine(std::string& line, bool& hadNewline);
    std::string m_buf;
    size_t m_bufPos = 0;
};

// Writes a whole file atomically: a temporary file beside it, fsync, rename,
// fsync of the folder. Returns false (errno kept) on failure, leaving the old
// file in place.
bool WriteFileAtomically(const wchar_t* path, std::string_view bytes, unsigned mode = 0644);

// Reads a whole file; false when it cannot be read or is larger than maxBytes.
bool ReadWholeFile(const wchar_t* path, std::string& bytes, size_t maxBytes = size_t(1) << 30);

bool FileExists(const wchar_t* path);
bool DirectoryExists(const wchar_t* path);
// Creates one directory (mode 0700 for private folders when asked). True if it exists afterwards.
bool CreateDirectoryW(const wchar_t* path, void* securityAttributes = nullptr);
bool CreateDirectoryPrivate(const wchar_t* path);
// Takes the rights of group and others from an existing folder of the user's
// own (not through a link). True when it is private afterwards.
bool MakeDirectoryPrivate(const wchar_t* path);
// Creates a folder and its parents.
bool CreateDirectories(const wchar_t* path);
BOOL DeleteFileW(const wchar_t* path);
BOOL MoveFileW(const wchar_t* from, const wchar_t* to);
BOOL CopyFileW(const wchar_t* from, const wchar_t* to, BOOL failIfExists);
CStringW GetCurrentDirectoryPath();
// Free space of the file system holding a folder (statvfs): the bytes an
// unprivileged caller may use, the size, and all free bytes. Any pointer may
// be null. FALSE when the folder cannot be examined.
BOOL GetDiskFreeSpaceExW(const wchar_t* folder, ULONGLONG* availableToCaller, ULONGLONG* totalBytes,
                         ULONGLONG* freeBytes);
