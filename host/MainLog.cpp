#include "host/MainLog.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/File.h"
#include "platform/TextCodec.h"

namespace {

bool AppendBytes(const CStringW& path, const std::string& bytes, bool bomWhenEmpty) {
    std::string native = PathToNative(path);
    int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::string data = bytes;
    if (bomWhenEmpty) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_size == 0) data = "\xFF\xFE" + data;
    }
    size_t done = 0;
    bool ok = true;
    while (done < data.size()) {
        ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        done += size_t(w);
    }
    ::close(fd);
    return ok;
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
