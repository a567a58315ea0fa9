#include "host/MainLog.h"

#include <string>

#include "platform/File.h"
#include "platform/TextCodec.h"

namespace {

// Appends to a log file, creating it. A new (empty) file starts with the
// UTF-16LE byte order mark when asked.
bool AppendBytes(const CStringW& path, const std::string& bytes, bool bomWhenEmpty) {
    CFile file;
    if (!file.Open(path, CFile::modeWrite | CFile::modeCreate | CFile::modeNoTruncate | CFile::modeAppend |
                             CFile::typeBinary))
        return false;
    try {
        const std::string data = bomWhenEmpty && file.GetLength() == 0 ? "\xFF\xFE" + bytes : bytes;
        file.Write(data.data(), UINT(data.size()));
        file.Close();
    } catch (const CFileException&) {
        return false;
    }
    return true;
}

} // namespace

CStringW MakeMainLogLine(const CTime& time, const CStringW& text) { return time.Format(L"%c  ") + text; }

void AppendMainLogLine(const CStringW& path, const CStringW& line) {
    AppendBytes(path, TextCodec::EncodeUtf16Le((line + L"\r\n").str()), false);
}

void AppendDownloadsLogLine(const CStringW& path, const CTime& time, const CStringW& text) {
    AppendUtf16Line(path, time.Format(L"%c - ") + text);
}

void AppendUtf16Line(const CStringW& path, const CStringW& text) {
    AppendBytes(path, TextCodec::EncodeUtf16Le((text + L"\r\n").str()), true);
}

bool CreateEmptyUtf16File(const CStringW& path) { return WriteFileAtomically(path, "\xFF\xFE"); }
