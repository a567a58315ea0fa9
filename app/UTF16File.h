// A line-oriented text file that reads UTF-16 of either byte order (after a
// byte-order mark) or plain narrow text, and writes UTF-16LE with a mark.
#pragma once

#include <cstdint>
#include <list>

#include "platform/File.h"

class CUTF16File : public CStdioFile {
public:
    CUTF16File(const wchar_t* fileName, unsigned openFlags); // throws CFileException
    CUTF16File() = default;
    ~CUTF16File() override;

    BOOL Open(const wchar_t* fileName, unsigned openFlags, CFileException* error = nullptr) override;
    BOOL ReadString(CStringW& line) override;
    wchar_t* ReadString(wchar_t* buffer, UINT size) override;

    // mode 1: WriteUnicodeString, anything else: WriteAnsiString.
    virtual void WriteText(const wchar_t* text, int mode);
    virtual ULONGLONG SeekAndReload(LONG offset, UINT origin);
    virtual void WriteAnsiString(const wchar_t* text);
    virtual void WriteUnicodeString(const wchar_t* text);

    bool IsUtf16() const { return m_utf16 != 0; }
    int ByteOrder() const { return m_byteOrder; }

private:
    void DetectByteOrder(unsigned openFlags);
    void FillBlock();
    // Takes one character off the read-ahead, joining a surrogate pair.
    wchar_t TakeChar();

    int m_utf16 = 0;
    int m_byteOrder = 0;
    std::list<std::uint16_t> m_readAhead;
};
