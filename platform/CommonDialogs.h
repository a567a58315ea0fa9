// The few standard dialogs the program opens: message boxes and a folder
// chooser (GTK dialogs, modal to the owner window).
#pragma once

#include <functional>

#include "platform/CStringW.h"

class CWnd;

enum : UINT { MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_YESNO = 0x4, MB_ICONERROR = 0x10, MB_ICONWARNING = 0x30 };
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// Shows the text (never markup) and waits for the answer. Without a display
// the text goes to the standard error and the answer is IDOK.
int MessageBoxW(CWnd* owner, const wchar_t* text, const wchar_t* caption, UINT type);
int AfxMessageBox(const wchar_t* text, UINT type = MB_OK);
// The display's warning sound (the kind is not told apart).
BOOL MessageBeep(UINT type);

// Lets the user pick a folder, starting in startFolder. False when the user
// cancelled (or there is no display); else chosen holds the folder.
bool BrowseForFolder(CWnd* owner, const wchar_t* title, const CStringW& startFolder, CStringW& chosen);

enum : DWORD {
    OFN_READONLY = 0x1,
    OFN_OVERWRITEPROMPT = 0x2,
    OFN_HIDEREADONLY = 0x4,
    OFN_PATHMUSTEXIST = 0x800,
    OFN_FILEMUSTEXIST = 0x1000,
    OFN_EXPLORER = 0x80000 // the only kind of chooser there is here
};

// The open and save file chooser (GtkFileChooser). The filter is in the
// Windows form "Name (*.reg)|*.reg|All files (*.*)|*.*||". A save chooser
// with OFN_OVERWRITEPROMPT asks before it names an existing file; defExt is
// added to a typed name without an extension. DoModal returns IDOK or
// IDCANCEL (also without a display). A chooser that is run again starts in
// the folder of its last choice.
class CFileDialog {
public:
    CFileDialog(BOOL openFileDialog, const wchar_t* defExt = nullptr, const wchar_t* fileName = nullptr,
                DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const wchar_t* filter = nullptr,
                CWnd* parent = nullptr);
    virtual ~CFileDialog() = default;
    virtual INT_PTR DoModal();
    CStringW GetPathName() const { return m_path; }
    CStringW GetFileName() const;
    CStringW GetFileExt() const;
    // The folder the chooser starts in (empty: its own choice).
    CStringW m_strInitialFolder;
    CStringW m_strTitle;

private:
    bool m_open;
    CStringW m_defExt;
    CStringW m_fileName;
    DWORD m_flags;
    CStringW m_filter;
    CWnd* m_parent;
    CStringW m_path;
};

namespace Platform {
// Tests answer the dialogs themselves: a hook set here runs instead.
// The file hook gets whether it is an open chooser, the title, the start
// folder and the proposed name, and returns the chosen path (false: cancelled).
using FileHook = std::function<bool(bool open, const CStringW& title, const CStringW& folder,
                                    const CStringW& name, CStringW& chosen)>;
void SetFileHook(FileHook hook);
using MessageBoxHook = std::function<int(const CStringW& text, const CStringW& caption, UINT type)>;
using FolderHook = std::function<bool(const CStringW& title, const CStringW& start, CStringW& chosen)>;
void SetMessageBoxHook(MessageBoxHook hook);
void SetFolderHook(FolderHook hook);
// Folder choosers of the program's own ask the hook first: false when none
// is set; else answered tells the hook's answer (chosen holds the folder).
bool AskFolderHook(const CStringW& title, const CStringW& start, CStringW& chosen, bool& answered);
// Dismisses every dialog that waits for an answer, as the user closing it
// would (a folder dialog is cancelled); the close of a logout or Ctrl+C
// must not wait for the user.
void DismissOpenDialogs();
// Dialogs of the program's own (CDialog::DoModal) register how they are
// dismissed; key identifies the registration.
void AddDismissHandler(const void* key, std::function<void()> dismiss);
void RemoveDismissHandler(const void* key);
} // namespace Platform
