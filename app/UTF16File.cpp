/*
 * Reads text either as UTF-16 after a byte-order mark or, without a mark, through CStdioFile's own
 * reading. Opening, whether by constructor or Open, runs DetectByteOrder, which consumes the
 * two-byte mark or rewinds. UTF-16 reads go through m_readAhead, a queue of 16-bit units refilled
 * 4096 bytes at a time by FillBlock and drained by TakeChar. Writing produces either UTF-16LE,
 * with a mark at file start, or narrow text.
 */
#include "app/UTF16File.h"

#include "platform/TextCodec.h"

CUTF16File::CUTF16File(const wchar_t* fileName, unsigned openFlags) : CStdioFile(fileName, openFlags) {
    DetectByteOrder(openFlags);
}

CUTF16File::~CUTF16File() { m_readAhead.clear(); }

BOOL CUTF16File::Open(const wchar_t* fileName, unsigned openFlags, CFileException* error) {
    if (!CStdioFile::Open(fileName, openFlags, error)) return FALSE;
    m_utf16 = 0;
    m_byteOrder = 0;
    m_readAhead.clear();
    DetectByteOrder(openFlags);
    return TRUE;
}

void CUTF16File::DetectByteOrder(unsigned openFlags) {
    // A file opened for writing keeps m_utf16 at 0, so its ReadString calls use CStdioFile's
    // reading.
    if (openFlags & CFile::modeWrite) return;
    if (CFile::GetLength() < 2) return;
    unsigned char bom[2] = {0, 0};
    UINT n = CFile::Read(bom, 2);
    // The two bytes are combined little-endian. FF FE gives 0xFEFF (m_byteOrder 0), and FE FF
    // gives 0xFFFE (m_byteOrder 1).
    unsigned v = n == 2 ? unsigned(bom[0]) | (unsigned(bom[1]) << 8) : 0;
    if (v == 0xFEFF) {
        m_byteOrder = 0;
        m_utf16 = 1;
    } else if (v == 0xFFFE) {
        m_byteOrder = 1;
        m_utf16 = 1;
    } else {
        // Without a mark, the file is rewound so that narrow reading starts at the first byte.
        CFile::Seek(0, CFile::begin);
    }
}

void CUTF16File::FillBlock() {
    unsigned char buf[4096];
    UINT n = CStdioFile::Read(buf, sizeof buf);
    // The condition i + 1 < n keeps every read of buf[i + 1] within the n bytes that were read.
    for (UINT i = 0; i + 1 < n; i += 2) {
        std::uint16_t u = std::uint16_t(buf[i] | (buf[i + 1] << 8));
        // For big-endian files the bytes are swapped: 0x4100 becomes 0x0041.
        if (m_byteOrder == 1) u = std::uint16_t((u >> 8) | (u << 8));
        m_readAhead.push_back(u);
    }
}

wchar_t CUTF16File::TakeChar() {
    std::uint16_t u = m_readAhead.front();
    m_readAhead.pop_front();
    if (u >= 0xD800 && u <= 0xDBFF) {
        // A high surrogate at the end of a block pulls in the next block, so a pair split across a
        // 4096-byte boundary still joins. A high surrogate with no low one after it is returned as
        // it is.
        if (m_readAhead.empty()) FillBlock();
        if (!m_readAhead.empty() && m_readAhead.front() >= 0xDC00 && m_readAhead.front() <= 0xDFFF) {
            std::uint16_t low = m_readAhead.front();
            m_readAhead.pop_front();
            return wchar_t(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        }
    }
    return wchar_t(u);
}

BOOL CUTF16File::ReadString(CStringW& line) {
    if (!m_utf16) return CStdioFile::ReadString(line);
    line.Empty();
    FillBlock();
    // FALSE comes only when no unit is left. A last line without '\n' is returned with TRUE.
    if (m_readAhead.empty()) return FALSE;
    for (;;) {
        wchar_t c = TakeChar();
        // The '\n' ends the line and is not stored. A '\r' before it stays in the line.
        if (c == L'\n') return TRUE;
        line.AppendChar(c);
        if (m_readAhead.empty()) {
            FillBlock();
            if (m_readAhead.empty()) return TRUE;
        }
    }
}

wchar_t* CUTF16File::ReadString(wchar_t* buffer, UINT size) {
    if (!m_utf16) return CStdioFile::ReadString(buffer, size);
    // size counts the terminating zero, so at most size - 1 characters are stored, a final '\n'
    // included.
    if (!buffer || size < 2) return buffer;
    FillBlock();
    UINT stored = 0;
    while (!m_readAhead.empty() && stored < size - 1) {
        wchar_t c = TakeChar();
        buffer[stored++] = c;
        if (c == L'\n') break;
        if (m_readAhead.empty()) {
            FillBlock();
            if (m_readAhead.empty()) break;
        }
    }
    buffer[stored] = L'\0';
    // nullptr signals end of file: nothing was stored.
    return stored ? buffer : nullptr;
}

void CUTF16File::WriteText(const wchar_t* text, int mode) {
    if (mode == 1)
        WriteUnicodeString(text);
    else
        WriteAnsiString(text);
}

void CUTF16File::WriteAnsiString(const wchar_t* text) { CStdioFile::WriteString(text); }

void CUTF16File::WriteUnicodeString(const wchar_t* text) {
    std::string bytes;
    // The mark FF FE goes only at position 0, so strings written later add none.
    if (CFile::GetPosition() == 0) bytes = "\xFF\xFE";
    bytes += TextCodec::EncodeUtf16Le(text ? text : L"");
    CFile::Write(bytes.data(), UINT(bytes.size()));
}

ULONGLONG CUTF16File::SeekAndReload(LONG offset, UINT origin) {
    ULONGLONG pos = CStdioFile::Seek(LONGLONG(offset), origin);
    // Units read ahead belong to the old position, so they are discarded before refilling from the
    // new one.
    m_readAhead.clear();
    FillBlock();
    return pos;
}
