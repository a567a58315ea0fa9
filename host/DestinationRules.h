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
