#include "host/MainLog.h"

#include <string>

#include "platform/File.h"
#include "platform/TextCodec.h"

namespace {

// The newest part of a log that grew past its bound: its last `keep`
// bytes, starting with a whole line, behind the byte-order mark when the
// file has one. Empty when the file cannot be read.
std::string NewestPart(CFile& file, ULONGLONG length, ULONGLONG keep) {
    std::string head(2, '\0');
    file.SeekToBegin();
    if (file.Read(head.data(), 2) != 2) return {};
    const bool bom = head == "\xFF\xFE";
    // UTF-16 code units start at even offsets.
    ULONGLONG from = length > keep ? length - keep : 0;
    from += from & 1;
    std::string tail(size_t(length - from), '\0');
    file.Seek(LONGLONG(from), CFile::begin);
    for (size_t got = 0; got < tail.size();) {
        const UINT n = file.Read(tail.data() + got, UINT(tail.size() - got));
        if (n == 0) return {};
        got += n;
    }
    // From the first line that begins inside the tail.
    for (size_t at = 0; at + 4 <= tail.size(); at += 2) {
        if (tail.compare(at, 4, std::string("\r\0\n\0", 4)) == 0) {
            tail.erase(0, at + 4);
            break;
        }
    }
    return bom ? "\xFF\xFE" + tail : tail;
}

// Appends to a log file, creating it. A new (empty) file starts with the
// UTF-16LE byte order mark when asked. A file that grows past maxBytes is
// cut to its newest half, whole lines only.
bool AppendBytes(const CStringW& path, const std::string& bytes, bool bomWhenEmpty, ULONGLONG maxBytes) {
    CFile file;
    if (!file.Open(path, CFile::modeReadWrite | CFile::modeCreate | CFile::modeNoTruncate |
                             CFile::modeAppend | CFile::typeBinary))
        return false;
    std::string newest;
    try {
        const ULONGLONG before = file.GetLength();
        const std::string data = bomWhenEmpty && before == 0 ? "\xFF\xFE" + bytes : bytes;
        file.Write(data.data(), UINT(data.size()));
        const ULONGLONG length = before + data.size();
        if (length > maxBytes) newest = NewestPart(file, length, maxBytes / 2);
        file.Close();
    } catch (const CFileException&) {
        return false;
    }
    return newest.empty() || WriteFileAtomically(path, newest);
}

} // namespace

CStringW MakeMainLogLine(const CTime& time, const CStringW& text) { return time.Format(L"%c  ") + text; }

void AppendMainLogLine(const CStringW& path, const CStringW& line) {
    AppendBytes(path, TextCodec::EncodeUtf16Le((line + L"\r\n").str()), false, kMainLogMaxBytes);
}

void AppendDownloadsLogLine(const CStringW& path, const CTime& time, const CStringW& text) {
    AppendUtf16Line(path, time.Format(L"%c - ") + text, kMainLogMaxBytes);
}

void AppendUtf16Line(const CStringW& path, const CStringW& text, unsigned long long maxBytes) {
    AppendBytes(path, TextCodec::EncodeUtf16Le((text + L"\r\n").str()), true, maxBytes);
}

bool CreateEmptyUtf16File(const CStringW& path) { return WriteFileAtomically(path, "\xFF\xFE"); }
