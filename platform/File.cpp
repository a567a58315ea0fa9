/*
 * Implements MFC-style file classes and file helpers on POSIX descriptors, with paths converted
 * from wide text to UTF-8. CFile wraps one descriptor and turns failures into CFileException,
 * whose cause is mapped from errno by CauseOf. CStdioFile adds a read-ahead buffer for line
 * reading; its Read, Seek, GetPosition and WriteString account for bytes still in that buffer so
 * that block reads, line reads and writes agree on one logical position. The free functions read
 * and write whole files, replacing a file by writing a temporary and renaming it, and create,
 * check, move and copy files and folders.
 */
#include "platform/File.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/TextCodec.h"

// Builds the text returned for the exception as "file error", then the system message when osError
// is set, then the file name in parentheses when one is given.
CFileException::CFileException(Cause cause, int osError, CStringW fileName)
    : m_cause(cause), m_lOsError(osError), m_strFileName(std::move(fileName)) {
    m_what = "file error";
    if (osError) m_what += std::string(": ") + std::strerror(osError);
    if (!m_strFileName.IsEmpty()) m_what += " (" + TextCodec::EncodeUtf8(m_strFileName.str()) + ")";
}

std::string PathToNative(const wchar_t* path) { return TextCodec::EncodeUtf8(path ? path : L""); }

// Maps errno values onto the causes callers check; any other value becomes genericException.
static CFileException::Cause CauseOf(int err) {
    switch (err) {
    case ENOENT:
        return CFileException::fileNotFound;
    case EACCES:
    case EPERM:
        return CFileException::accessDenied;
    case ENOSPC:
        return CFileException::diskFull;
    case ENAMETOOLONG:
    case ENOTDIR:
        return CFileException::badPath;
    default:
        return CFileException::genericException;
    }
}

CFile::CFile(const wchar_t* fileName, unsigned openFlags) {
    CFileException e;
    // Open is called qualified, so this constructor opens as a plain CFile; on failure the filled
    // exception is thrown by value.
    if (!CFile::Open(fileName, openFlags, &e)) throw e;
}

CFile::~CFile() {
    if (m_fd >= 0) ::close(m_fd);
}

BOOL CFile::Open(const wchar_t* fileName, unsigned openFlags, CFileException* error) {
    if (m_fd >= 0) Close();
    int flags = O_CLOEXEC;
    // Read-write takes precedence when both write flags are set; without either the file opens
    // read-only.
    if (openFlags & modeReadWrite)
        flags |= O_RDWR;
    else if (openFlags & modeWrite)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    if (openFlags & modeCreate) {
        flags |= O_CREAT;
        // Create truncates an existing file unless modeNoTruncate is also given.
        if (!(openFlags & modeNoTruncate)) flags |= O_TRUNC;
    }
    if (openFlags & modeAppend) flags |= O_APPEND;
    std::string native = PathToNative(fileName);
    // 0644 is the mode for a new file, further reduced by the process umask.
    int fd = ::open(native.c_str(), flags, 0644);
    if (fd < 0) {
        int err = errno;
        if (error) *error = CFileException(CauseOf(err), err, fileName);
        return FALSE;
    }
    struct stat st {};
    // open succeeds on a directory when reading, so a directory is rejected here as accessDenied
    // with EISDIR.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        if (error) *error = CFileException(CFileException::accessDenied, EISDIR, fileName);
        return FALSE;
    }
    m_fd = fd;
    m_flags = openFlags;
    m_path = fileName;
    return TRUE;
}

void CFile::Close() {
    if (m_fd >= 0) {
        int r = ::close(m_fd);
        // The descriptor is dropped before any throw so that the destructor never closes it again;
        // EINTR is not reported as a failure.
        m_fd = -1;
        if (r != 0 && errno != EINTR) ThrowErrno(errno);
    }
}

void CFile::ThrowErrno(int err) const { throw CFileException(CauseOf(err), err, m_path); }

UINT CFile::Read(void* buffer, UINT count) {
    if (m_fd < 0) throw CFileException(CFileException::genericException, EBADF, m_path);
    size_t done = 0;
    // Repeats short reads until count bytes are read or end of file; a result smaller than count
    // means end of file.
    while (done < count) {
        ssize_t r = ::read(m_fd, static_cast<char*>(buffer) + done, count - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            ThrowErrno(errno);
        }
        if (r == 0) break;
        done += size_t(r);
    }
    return UINT(done);
}

void CFile::Write(const void* buffer, UINT count) {
    if (m_fd < 0) throw CFileException(CFileException::genericException, EBADF, m_path);
    size_t done = 0;
    // Loops because write may accept only part of the buffer; it returns only after all count
    // bytes are written or an error is thrown.
    while (done < count) {
        ssize_t r = ::write(m_fd, static_cast<const char*>(buffer) + done, count - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            ThrowErrno(errno);
        }
        done += size_t(r);
    }
}

ULONGLONG CFile::Seek(LONGLONG offset, UINT from) {
    // Any value other than begin or current seeks from the end.
    int whence = from == begin ? SEEK_SET : (from == current ? SEEK_CUR : SEEK_END);
    off_t r = ::lseek(m_fd, off_t(offset), whence);
    if (r < 0) ThrowErrno(errno);
    return ULONGLONG(r);
}

ULONGLONG CFile::GetPosition() const {
    off_t r = ::lseek(m_fd, 0, SEEK_CUR);
    if (r < 0) ThrowErrno(errno);
    return ULONGLONG(r);
}

ULONGLONG CFile::GetLength() const {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) ThrowErrno(errno);
    return ULONGLONG(st.st_size);
}

void CFile::SetLength(ULONGLONG length) {
    if (::ftruncate(m_fd, off_t(length)) != 0) ThrowErrno(errno);
}

void CFile::Flush() {
    // EINVAL is ignored because fsync fails with it for descriptors that do not support
    // synchronization.
    if (m_fd >= 0 && ::fsync(m_fd) != 0 && errno != EINVAL) ThrowErrno(errno);
}

// ---- CStdioFile -----------------------------------------------------------

CStdioFile::CStdioFile(const wchar_t* fileName, unsigned openFlags) {
    CFileException e;
    if (!CStdioFile::Open(fileName, openFlags, &e)) throw e;
}

BOOL CStdioFile::Open(const wchar_t* fileName, unsigned openFlags, CFileException* error) {
    // Buffered bytes from an earlier file must not be served for the new one.
    m_buf.clear();
    m_bufPos = 0;
    return CFile::Open(fileName, openFlags, error);
}

void CStdioFile::Close() {
    m_buf.clear();
    m_bufPos = 0;
    CFile::Close();
}

UINT CStdioFile::Read(void* buffer, UINT count) {
    // Serve buffered bytes first so that mixed line and block reads agree.
    size_t avail = m_buf.size() - m_bufPos;
    size_t take = avail < count ? avail : count;
    if (take) {
        std::memcpy(buffer, m_buf.data() + m_bufPos, take);
        m_bufPos += take;
    }
    if (take < count) take += CFile::Read(static_cast<char*>(buffer) + take, UINT(count - take));
    return UINT(take);
}

ULONGLONG CStdioFile::Seek(LONGLONG offset, UINT from) {
    // The descriptor is ahead of the caller by the unread buffered bytes: after reading 4096 bytes
    // into the buffer and consuming 10, Seek(0, current) moves to 4096 - 4086 = 10.
    if (from == current) offset -= LONGLONG(m_buf.size() - m_bufPos);
    m_buf.clear();
    m_bufPos = 0;
    return CFile::Seek(offset, from);
}

// Reports the logical position, meaning the descriptor offset minus the unread buffered bytes.
ULONGLONG CStdioFile::GetPosition() const { return CFile::GetPosition() - (m_buf.size() - m_bufPos); }

bool CStdioFile::ReadRawLine(std::string& line, bool& hadNewline) {
    line.clear();
    hadNewline = false;
    for (;;) {
        // Refills in 4096-byte chunks; false means end of file with nothing collected, so a last
        // line without a newline still returns true.
        if (m_bufPos >= m_buf.size()) {
            m_buf.resize(4096);
            m_bufPos = 0;
            UINT n = CFile::Read(m_buf.data(), 4096);
            m_buf.resize(n);
            if (n == 0) return !line.empty();
        }
        size_t nl = m_buf.find('\n', m_bufPos);
        if (nl == std::string::npos) {
            // No newline in the buffer: everything is taken and the loop refills, so lines longer
            // than one chunk are joined.
            line.append(m_buf, m_bufPos, std::string::npos);
            m_bufPos = m_buf.size();
            continue;
        }
        line.append(m_buf, m_bufPos, nl - m_bufPos);
        m_bufPos = nl + 1;
        hadNewline = true;
        return true;
    }
}

BOOL CStdioFile::ReadString(CStringW& out) {
    std::string line;
    bool nl;
    if (!ReadRawLine(line, nl)) {
        out.Empty();
        return FALSE;
    }
    // Strips the CR of a CRLF ending; the LF was already removed by ReadRawLine.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out = CStringW(TextCodec::DecodeUtf8OrCp1252(line));
    return TRUE;
}

wchar_t* CStdioFile::ReadString(wchar_t* buffer, UINT size) {
    // A buffer of fewer than two characters cannot hold a character and the terminator, so nothing
    // is read.
    if (!buffer || size < 2) return buffer;
    CStringW line;
    std::string raw;
    bool nl;
    if (!ReadRawLine(raw, nl)) return nullptr;
    std::wstring w = TextCodec::DecodeUtf8OrCp1252(raw);
    // Keeps the newline as fgets does, then copies at most size - 1 characters and always
    // terminates.
    if (nl) w.push_back(L'\n');
    size_t n = w.size() < size - 1 ? w.size() : size - 1;
    std::wmemcpy(buffer, w.data(), n);
    buffer[n] = L'\0';
    return buffer;
}

void CStdioFile::WriteString(const wchar_t* text) {
    std::string bytes = TextCodec::EncodeUtf8(text ? text : L"");
    // Drop read-ahead so the write lands at the logical position.
    if (m_bufPos < m_buf.size()) Seek(0, current);
    CFile::Write(bytes.data(), UINT(bytes.size()));
}

// ---- whole-file helpers ---------------------------------------------------

static bool WriteAll(int fd, const char* p, size_t n) {
    // Loops over short writes and retries on EINTR; false leaves errno set by the failing write.
    while (n) {
        ssize_t r = ::write(fd, p, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += r;
        n -= size_t(r);
    }
    return true;
}

bool WriteFileAtomically(const wchar_t* path, std::string_view bytes, unsigned mode) {
    std::string target = PathToNative(path);
    // The temporary sits next to the target so that rename stays within one file system and
    // replaces the target in a single step.
    std::string tmpl = target + ".tmp.XXXXXX";
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // fchmod gives the exact mode regardless of umask, and fsync makes the content durable before
    // the rename exposes it.
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    // The first failure's errno is kept, so the later close and unlink cannot overwrite what the
    // caller sees.
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(tmpl.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(tmpl.c_str());
        errno = err;
        return false;
    }
    std::string dir = target;
    size_t slash = dir.rfind('/');
    // Derives the containing folder: "/a/b" gives "/a", "/b" gives "/", and "b" gives ".".
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
    // Syncing the folder makes the rename itself durable; a failure here is not reported, since
    // the file is already in place.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool ReadWholeFile(const wchar_t* path, std::string& bytes, size_t maxBytes) {
    bytes.clear();
    std::string native = PathToNative(path);
    // Without blocking: a FIFO (or a device) of that name would hold the
    // caller inside open() until someone writes to it. Only a regular file
    // is read.
    int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    // Only regular files are read; a directory reports EISDIR and any other kind, or a failed
    // fstat, reports EINVAL.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = err;
        return false;
    }
    char buf[65536];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        if (r == 0) break;
        // Stops as soon as the total would pass maxBytes, reporting EFBIG with the partial bytes
        // discarded on the next call.
        if (bytes.size() + size_t(r) > maxBytes) {
            ::close(fd);
            errno = EFBIG;
            return false;
        }
        bytes.append(buf, size_t(r));
    }
    ::close(fd);
    return true;
}

bool FileExists(const wchar_t* path) {
    struct stat st {};
    // stat follows links, so a link to a missing target counts as absent.
    return ::stat(PathToNative(path).c_str(), &st) == 0;
}

bool DirectoryExists(const wchar_t* path) {
    struct stat st {};
    return ::stat(PathToNative(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDirectoryW(const wchar_t* path, void*) {
    std::string p = PathToNative(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (::mkdir(p.c_str(), 0755) == 0) return true;
    // An existing folder counts as success; an existing file of that name does not.
    return errno == EEXIST && DirectoryExists(path);
}

bool CreateDirectoryPrivate(const wchar_t* path) {
    std::string p = PathToNative(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // Same as CreateDirectoryW, but a new folder gets mode 0700, before umask.
    if (::mkdir(p.c_str(), 0700) == 0) return true;
    return errno == EEXIST && DirectoryExists(path);
}

bool MakeDirectoryPrivate(const wchar_t* path) {
    std::string p = PathToNative(path);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    struct stat st {};
    // Only a real folder of this user's (a link is not followed).
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    // Already closed to group and others: nothing to change.
    if ((st.st_mode & 077) == 0) return true;
    // Masking with 07700 clears all group and other bits and the file-type bits, keeping the owner
    // bits and the setuid, setgid and sticky bits; 0755 becomes 0700.
    return ::chmod(p.c_str(), st.st_mode & 07700) == 0;
}

bool CreateDirectories(const wchar_t* path) {
    std::wstring p = path ? path : L"";
    // Starting at 1 skips the leading slash of an absolute path, so "/a/b" creates "/a" and then
    // "/a/b".
    for (size_t i = 1; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == L'/') {
            std::wstring part = p.substr(0, i);
            if (!part.empty() && !DirectoryExists(part.c_str()) && !CreateDirectoryW(part.c_str())) return false;
        }
    }
    // The final check covers an empty path, which the loop never visits.
    return DirectoryExists(path);
}

BOOL DeleteFileW(const wchar_t* path) { return ::unlink(PathToNative(path).c_str()) == 0; }

BOOL MoveFileW(const wchar_t* from, const wchar_t* to) {
    std::string t = PathToNative(to);
    struct stat st {};
    // Refuses an existing destination with EEXIST, because rename alone would replace it.
    if (::stat(t.c_str(), &st) == 0) {
        errno = EEXIST;
        return FALSE;
    }
    return ::rename(PathToNative(from).c_str(), t.c_str()) == 0;
}

BOOL CopyFileW(const wchar_t* from, const wchar_t* to, BOOL failIfExists) {
    // Checked before reading, so an existing destination is left untouched; without failIfExists
    // it is replaced atomically.
    if (failIfExists && FileExists(to)) {
        errno = EEXIST;
        return FALSE;
    }
    std::string bytes;
    if (!ReadWholeFile(from, bytes)) return FALSE;
    return WriteFileAtomically(to, bytes) ? TRUE : FALSE;
}

CStringW GetCurrentDirectoryPath() {
    char buf[4096];
    // An empty result means getcwd failed, for example on a path longer than the buffer.
    if (!::getcwd(buf, sizeof buf)) return CStringW();
    return CStringW(TextCodec::DecodeUtf8OrCp1252(buf));
}

BOOL GetDiskFreeSpaceExW(const wchar_t* folder, ULONGLONG* availableToCaller, ULONGLONG* totalBytes,
                         ULONGLONG* freeBytes) {
    struct statvfs st {};
    if (::statvfs(PathToNative(folder).c_str(), &st) != 0) return FALSE;
    // Block counts are scaled by the fragment size; f_bavail excludes blocks reserved for the
    // superuser, so it can be less than the free bytes.
    if (availableToCaller) *availableToCaller = ULONGLONG(st.f_bavail) * st.f_frsize;
    if (totalBytes) *totalBytes = ULONGLONG(st.f_blocks) * st.f_frsize;
    if (freeBytes) *freeBytes = ULONGLONG(st.f_bfree) * st.f_frsize;
    return TRUE;
}
