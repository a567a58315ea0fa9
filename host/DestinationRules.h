// The automatic choice of a torrent's save folder.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/CStringW.h"

// Mode 1: the folder of the last entry (walking from the end) one of whose
// comma-separated, lower-cased label pieces occurs in the lower-cased last
// component of name. An empty piece matches every name. False without a match.
bool MatchDestinationList(const CStringW& name, const std::vector<std::pair<CStringW, CStringW>>& list,
                          CStringW& folder);

// The free-space test of an automatic choice: true when the folder's free
// space is known and greater than the required size. spaceKnown tells
// whether the free space could be read.
bool EnoughFreeSpace(const CStringW& folder, std::uint64_t requiredBytes, bool& spaceKnown);

// The texts of the folder browser's space items.
// "Space required : 1048575 Bytes", "Space required : 1 MBytes".
CStringW SpaceRequiredText(std::uint64_t requiredBytes);
// "Space available : 10 MBytes" when the folder holds the required size,
// else "Space available: 0 MBytes,  missing: 1 MBytes".
CStringW SpaceAvailableText(std::uint64_t availableBytes, std::uint64_t requiredBytes);
// A metadata creation date (seconds since 1970, UTC) as "2009-Jul-14
// 08:15:00"; empty for a date that cannot be shown (none, before 1400,
// after 9999).
CStringW CreationDateText(std::int64_t seconds);
