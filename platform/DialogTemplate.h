// Dialog templates: the text files under resources/dialogs/ named
// "<id>-<name>.dlg" (UTF-8), parsed strictly. The first line that is not
// blank or a comment is the header
//   dialog <id> <w> <h> "<caption>" font "<face>" <pt> [child] [resizable]
// followed by one control per line, in tab order:
//   <kind> <id> <x> <y> <w> <h> ["text"] [flags...]
// and `item "text"` lines that add an entry to the combo box or list box
// above them. Positions and sizes are dialog units. `#` outside a quoted
// text starts a comment; quoted texts know the escapes \" \\ \n and \t.
// Needs no display.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/CStringW.h"
#include "platform/WinTypes.h"

enum class DialogControlKind {
    Static,
    Group,
    Edit,
    Button,
    Default, // the default push button (Enter presses it)
    Check,
    Radio,
    OwnerDraw, // an owner-drawn push button
    Combo,
    List, // the report list view (CListCtrl)
    ListBox,
    Tree,
    Progress,
    Html,
    Folder, // a folder chooser (CFolderCtrl)
};

// Control flags of a template line (several may be given).
enum : DWORD {
    DCF_DIGITS = 0x1,
    DCF_PASSWORD = 0x2,
    DCF_MULTILINE = 0x4,
    DCF_READONLY = 0x8,
    DCF_CENTER = 0x10,
    DCF_RIGHT = 0x20,
    DCF_TABGROUP = 0x40, // starts a group (radio buttons up to the next one form a group)
    DCF_DISABLED = 0x80,
    DCF_HIDDEN = 0x100,
    DCF_DROPDOWN = 0x200, // combo box with an edit field (else a drop-down list)
    DCF_SORT = 0x400,
    DCF_VSCROLL = 0x800,
    // List view styles.
    DCF_REPORT = 0x1000,
    DCF_SINGLESEL = 0x2000,
    DCF_SHOWSELALWAYS = 0x4000,
    DCF_EDITLABELS = 0x8000,
    DCF_OWNERDRAWFIXED = 0x10000,
    DCF_NOSORTHEADER = 0x20000,
    DCF_NOHEADER = 0x40000,
    DCF_CHECKBOXES = 0x80000,
    DCF_FULLROWSELECT = 0x100000,
    DCF_GRIDLINES = 0x200000,
    // Tree view styles.
    DCF_HASBUTTONS = 0x400000,
    DCF_HASLINES = 0x800000,
    DCF_LINESATROOT = 0x1000000,
    DCF_SHOWSELALWAYS_TREE = 0x2000000,
};

struct DialogControlTemplate {
    DialogControlKind kind = DialogControlKind::Static;
    int id = 0; // -1 for a control the program never addresses
    int x = 0, y = 0, cx = 0, cy = 0;
    CStringW text;
    DWORD flags = 0;
    std::vector<CStringW> items; // combo box and list box entries
    int line = 0;                // line in the template file
};

struct DialogTemplate {
    int id = 0;
    int cx = 0, cy = 0;
    CStringW caption;
    CStringW face;
    int pointSize = 8;
    bool child = false;
    bool resizable = false;
    std::vector<DialogControlTemplate> controls;
};

// Parses a template. On a fault returns false with error naming the line
// and what is wrong; nothing is guessed.
bool ParseDialogTemplate(std::string_view text, DialogTemplate& out, std::string& error);

// The kind's template word ("edit") and back.
const char* DialogControlKindName(DialogControlKind kind);

namespace Platform {
// Finds "dialogs/<id>-*.dlg" among the embedded files and parses it. False
// (with the reason logged to the standard error) when it is missing or bad.
bool LoadDialogTemplate(UINT id, DialogTemplate& out, std::string* error = nullptr);
} // namespace Platform
