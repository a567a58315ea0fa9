// The table object of ip_filter: the rules of the IP filter, an address range
// and its access each (1 blocked, 128 allowed).
#pragma once

#include <string>

#include "database/DatenbankTabelle.h"
#include "platform/WinTypes.h"

class CIpFilterTable : public CDatenbankTabelle {
public:
    explicit CIpFilterTable(TrelvanixDatenbank::SDatenbankShared* shared) : CDatenbankTabelle(shared) {}

    // Every rule; the first into the staged fields.
    bool SelectAll();
    // The next rule into the staged fields; false at the end.
    bool FetchNextRow();
    // Removes every rule and numbers the next one 1 again.
    bool DeleteAll();
    // A new rule from the staged ip_start, ip_end and flags.
    bool Insert();

    // Staged fields.
    DWORD id = 0;
    std::string ip_start; // address texts
    std::string ip_end;
    DWORD flags = 0;

private:
    bool ParseCurrentRow();
};
