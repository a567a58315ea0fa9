// The destination list file "Destinations.txt": one line "keyword=folder"
// per row, UTF-16LE with a byte-order mark, CR LF, the last row first.
#pragma once

#include <string>
#include <vector>

#include "platform/CStringW.h"

namespace TrelvanixOptionen {

struct SDestination {
    CStringW keyword;
    CStringW folder;
    bool operator==(const SDestination&) const = default;
};

// Leading blanks removed; "/" appended to a folder of at least 2 characters
// that ends in neither "/" nor "\".
CStringW NormaliseDestinationFolder(const CStringW& folder);

// Why a keyword cannot be kept ("=" or a line break in it), or empty when
// it can.
CStringW KeywordProblem(const CStringW& keyword);

// The file's bytes for the rows in list order: nothing for an empty list,
// else FF FE and one line per row from the last row to the first.
std::string EncodeDestinationList(const std::vector<SDestination>& rows);
// The rows in list order (the file's last line first). Reads UTF-16 of
// either byte order after its mark, else UTF-8 text. Lines without "=" or
// starting with "=" are skipped. damaged is set when the bytes end inside a
// UTF-16 character.
std::vector<SDestination> DecodeDestinationList(const std::string& bytes, bool& damaged);

// Reads the file; a missing file gives an empty list and no problem. A file
// that cannot be read or is damaged gives the rows that could be read and a
// problem text.
std::vector<SDestination> ReadDestinationFile(const CStringW& path, CStringW& problem);
// Writes the file atomically (temporary file, fsync, rename). Rows with an
// empty keyword are left out. False with a problem text when it cannot be
// written; the old file is kept then.
bool WriteDestinationFile(const CStringW& path, const std::vector<SDestination>& rows, CStringW& problem);

} // namespace TrelvanixOptionen
