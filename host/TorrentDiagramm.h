// The window of one torrent: its handle in the session, its own settings
// (priority, limits, seeding goal), the flags the program keeps beside the
// engine's state, and the files it keeps in the data folder.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/bitfield.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/fwd.hpp>
#include <libtorrent/torrent_handle.hpp>

#include "platform/CStringW.h"
#include "gui/Diagramm.h"
#include "host/PreloadedFiles.h"
#include "host/TorrentSettings.h"

class CDatenbankVerbindung;
class CIniFile;
class CMenu;
struct SDatenbankTorrent;
struct SPeerStoreJob;
struct STorrentDataRow;
class CPeerInfoDialog;
namespace TrelvanixExtension {
class extension_names_plugin;
class session_chat_plugin;
struct STXDBAbfrageSessionPlugin;
} // namespace TrelvanixExtension

// Display states of a torrent window.
enum ETorrentDisplayState : int {
    TDS_STOPPED = 0,
    TDS_QUEUED = 1,
    TDS_ACTIVE = 2,
    TDS_COMPLETE = 3,
    TDS_FAULT = 4,
};

// The torrent window is drawn as a dial gauge; it sets the gauge's display
// state, needles, labels, title and layout from its timer.
class CTorrentDiagramm : public TrelvanixGrafik::CDiagramm {
public:
    CTorrentDiagramm(const CStringW& dataFolder, const CStringW& fileName, const CStringW& colorSchemeFolder,
                     const wchar_t* fontFace, COLORREF baseColor);
    ~CTorrentDiagramm() override;

    // The display state (ETorrentDisplayState) is read and written by the
    // main window and the torrent list as well.
    using TrelvanixGrafik::CDiagramm::m_nDisplayState;

    // Starts (resumes) the torrent. False when the user stopped it, when the
    // window has no torrent, or when the engine fails.
    bool StartTorrent(bool postStarted, bool autoManaged);
    // The info hash as 40 upper-case hexadecimal digits (cached), or
    // "Info Hash Error" when it cannot be read.
    std::string GetInfoHashHex(const unsigned char* infoHash20 = nullptr);
    // Whether the window's torrent has a readable info hash (its files are named by it).
    bool HasInfoHash();
    void ApplyLimits();
    void ApplyQueuePriority();
    // The same from the torrent's flags and queue place as the engine gave
    // them (one question for every torrent instead of two each).
    void ApplyQueuePriority(libtorrent::torrent_flags_t flags, libtorrent::queue_position_t position);
    void SetSeedingTime(std::uint32_t ms, bool force);
    void SetRatioGoal(double ratio, bool store);
    void SetRateFullScales(double upload, double download);
    void SetTotalSize(std::int64_t bytes) { m_nTotalSize = bytes; }

    // The torrent's log: posted to the main log and appended to its file.
    void Log(const CStringW& text);
    void WriteLogFile(const CStringW& text);
    CStringW LogFilePath();

    // Files in the data folder.
    bool SaveToQueueFile(const CStringW& queuePath, int status, const libtorrent::entry& resumeData);
    // The same into a queue document held by the caller (saved by it).
    bool SaveToQueueDocument(CIniFile& queue, int status, const libtorrent::entry& resumeData);
    bool SaveResumeAnswer(int status, const CStringW& queuePath, const libtorrent::entry& resumeData);
    bool SaveResumeAnswer(int status, CIniFile& queue, const libtorrent::entry& resumeData);
    bool WriteFinalStatus(bool storePeers, bool done);
    // The state a saved record keeps for the display state `status` (the
    // window's or the one taken at shutdown): a complete torrent that still
    // runs is saved active; so is a fault, which the next run tries again,
    // unless the user paused the torrent (then stopped).
    int StatusToSave(int status, bool paused) const;
    bool WriteFinalStatusToFile(bool done);
    // The metadata arrived: the data folder's copy (or the database) gets
    // it, and the queue file section says so at once.
    void OnMetadataReceived(const CStringW& path);
    // Writes the metadata file; false when there was none to write or the
    // file could not be written.
    bool WriteMetadataFile(const CStringW& path);
    // Gives the files of metadata that just arrived their names on the disk
    // (StorageFilePaths with the underscore option as it is now).
    void DecideFileNames();
    // The metadata step, once, when the torrent was waiting for it and has
    // it now: the file names are decided, and with store the copy and the
    // queue section (or the database) keep it. False when there was nothing
    // to do. The engine's alert and the window's own step both call it
    // (through the main window, which knows whether to store): the alert
    // may be dropped.
    bool TakeMetadata(bool store);
    bool Restore(const CStringW& queuePath, bool useResumeData);
    bool RestoreFromQueueFile(const CStringW& queuePath, bool useResumeData);
    bool RestoreFromQueueDocument(const CIniFile& queue, bool useResumeData);
    // Reads one of the files a restore needs (from m_pPreloaded when set).
    bool ReadRestoreFile(const CStringW& path, std::string& bytes, size_t maxBytes);
    bool DeleteStoredData();
    bool DeleteFiles();

    // The same in the database (with a database link).
    bool SaveToDatabase(int status, const libtorrent::entry& resumeData);
    bool WriteFinalStatusToDatabase(bool storePeers, bool done);
    // The state a stop or removal writes (the columns of UpdateState).
    void StageFinalStatus(STorrentDataRow& row, bool done);
    // Before a pause that stops the torrent (with a database link): the
    // peers that connected to it, with their listen ports, for the stop's
    // record (the pause disconnects them).
    void CollectStopPeers();
    // The stop's record for the main window's worker: the state, the peers
    // collected before the pause; false when the torrent cannot be read.
    bool MakeStopRecord(SPeerStoreJob& job);
    void WriteMetadataToDatabase();
    // From a torrent's rows, read by the caller before any window is made.
    bool RestoreFromDatabase(const SDatenbankTorrent& rows, bool useResumeData);
    bool DeleteDatabaseRows();
    // Records a torrent that was just added (its .torrent bytes, or none for
    // one known by its hash) with its first tracker; false (the database's
    // error logged) when that failed.
    bool RecordNewTorrent(const std::string& metadata, const std::string& name);
    // Peers of the database's nodes table (IPv4 and IPv6) to the engine;
    // the number of peers handed on.
    int AddDbNodes();
    // TXM_ADD_DB_NODES (the torrent menu's "Add DB Nodes"): AddDbNodes; 1.
    LRESULT OnAddDbNodes(WPARAM wParam, LPARAM lParam);
    // The first 20 IPv4 ("peers") and 20 IPv6 ("peers6") compact endpoints
    // of a resume-data or peers dictionary into the nodes table; nothing
    // without "peers".
    bool StorePeers(const libtorrent::entry& peers, std::uint32_t torrentDataId);
    // The row id of the torrent in the database (looked up by its info hash
    // when not known yet; 0 when there is none).
    std::uint32_t DatabaseId();

    // The 500 ms step.
    void OnTimer(UINT_PTR id) override;
    // The torrent's status from the main window's one bulk request per
    // cycle. Once a window has been given one, its step reads no status of
    // its own: it runs on the latest one, and does nothing while that has
    // not changed, unless a clock counts (a seeding time goal) or the own
    // DHT node is polled for a download.
    void SetStatus(const libtorrent::torrent_status& status);
    // Whether its torrent may answer v2 hash requests: it has v2 hashes, or
    // it waits for its metadata (which may bring them). Asks the engine
    // nothing that waits.
    bool MayAnswerHashRequests() const;
    void ConnectDhtPeers(std::uint32_t period);
    // Tells the program's own DHT node (when it runs) of this torrent and of
    // the DHT nodes its metadata lists ("nodes" of the decoded file).
    void AddToDHTNode(const libtorrent::torrent_info& metadata, const libtorrent::bdecode_node& root);
    // A file error of the torrent: the window shows the fault, and when the
    // engine stopped the torrent for it (StopForError), the window stops.
    void NoticeFileError();
    // A full disk fails every write under way at once, each failure an
    // alert: a file error's text makes one line per run of the torrent (a
    // start begins the next run), and at most kMaxFileErrorLines texts do.
    // True when the text is logged.
    bool TakeFileErrorLine(const CStringW& text);
    static constexpr size_t kMaxFileErrorLines = 8;
    void CheckSeedingGoal(const libtorrent::torrent_status& status);
    void CheckSeedingGoalAutoManaged(const libtorrent::torrent_status& status);
    UINT_PTR TimerId() const { return reinterpret_cast<UINT_PTR>(this); }

    // Fields (read and changed by the main window, the dialogs and the lists).
    int m_nShutdownState = 0;
    libtorrent::session* m_pSession = nullptr;
    // While the saved torrents are restored: the data folder's files, read
    // ahead beside the session's start.
    CPreloadedFiles* m_pPreloaded = nullptr;
    // Set by the main window while it restores the saved torrents as one
    // batch: a restore with metadata leaves its add here instead of adding
    // (and waiting for the engine); the main window adds them all at once.
    bool m_bBatchAdd = false;
    std::optional<libtorrent::add_torrent_params> m_BatchAdd;
    CDatenbankVerbindung* m_pDatenbank = nullptr;
    libtorrent::torrent_handle m_Handle;
    std::shared_ptr<TrelvanixExtension::session_chat_plugin> m_pChatPlugin;
    std::shared_ptr<TrelvanixExtension::STXDBAbfrageSessionPlugin> m_pDBAbfragePlugin;
    // The listen ports the torrent's peers announced (none: no peer's is known).
    std::shared_ptr<TrelvanixExtension::extension_names_plugin> m_pExtensionNames;
    int m_nPriority = 1;
    bool m_bRunning = false;
    // Set while a torrent this window restored a moment ago is still paused
    // as it was added; the start then need not ask the engine.
    bool m_bAddedPaused = false;
    // The upload slots a restored torrent gets with its add (-1: no limit),
    // so that its start needs no further call to the engine.
    int m_nMaxUploadsAtAdd = -1;
    bool m_bDone = false;
    // The underscore option the torrent's file names were decided with;
    // kept with the torrent, so that the same names come out again.
    bool m_bRemoveUnderscores = false;
    bool m_bSeeding = false;
    bool m_bStoppedByUser = false;
    // The file errors logged in this run of the torrent.
    std::vector<std::wstring> m_FileErrorLines;
    STorrentDefaults m_Limits;
    // The torrent was added without metadata and its metadata step has not
    // run yet.
    bool m_bAwaitingMetadata = false;
    // Steps since the engine was last asked for the metadata directly.
    std::uint32_t m_nMetadataPoll = 0;
    bool m_bHasDhtNodes = false;
    bool m_bHasWebSeeds = false;
    bool m_bGotDhtPeers = false;
    bool m_bRelayout = false;
    std::string m_strInfoHash;
    std::uint32_t m_nDatabaseId = 0;
    std::uint32_t m_nDhtPollCounter = 0;
    CPeerInfoDialog* m_pPeerDialog = nullptr;
    // The peer dialog of "Show Peers", null before its first use.
    CWnd* PeerDialog() const;
    std::uint64_t m_nUploadedBefore = 0;
    std::uint64_t m_nDownloadedBefore = 0;
    bool m_bShowState = false;
    CStringW m_strInfoLine = L"...";
    bool m_bTimerStarted = false;
    std::int64_t m_nTotalSize = 0;
    std::uint32_t m_nRemainingEstimate = 7200;
    DWORD m_nStartTime = 0;
    UINT_PTR m_nTimerId = 0;
    // Payload bytes of this run, summed from the engine's per-run counters
    // (which restart at every pause), and the engine's all-time counters
    // when the torrent was added.
    std::uint64_t m_nRunDownloaded = 0, m_nRunUploaded = 0;
    std::uint64_t m_nLastPayloadDown = 0, m_nLastPayloadUp = 0;
    std::uint64_t m_nAllTimeDownBase = 0, m_nAllTimeUpBase = 0;
    // Adds the payload moved since the last call.
    void AccountTransfer(const libtorrent::torrent_status& status);
    // Every byte of the torrent's life: earlier runs plus this one.
    std::uint64_t TotalDownloaded(const libtorrent::torrent_status& status) const;
    std::uint64_t TotalUploaded(const libtorrent::torrent_status& status) const;
    // The latest status given by SetStatus, when it came, whether a step has used it.
    std::unique_ptr<libtorrent::torrent_status> m_pStatus;
    DWORD m_nStatusTime = 0;
    bool m_bStatusChanged = false;
    bool m_bTracked = false; // the torrent had a tracker at the last full step
    // Incoming peers read before the stop's pause, at their listen ports
    // (compact IPv4, IPv6).
    std::string m_strStopPeers, m_strStopPeers6;
    // Why the last restore failed (the window cannot log before it exists).
    CStringW m_strRestoreError;
    // What the window logged before it existed (a restore), logged when it
    // is made; at most kMaxPendingLog lines.
    static constexpr size_t kMaxPendingLog = 16;
    std::vector<CStringW> m_PendingLog;

    // Context menu commands (the entries' ids).
    enum EMenuCommand : UINT {
        IDM_TD_QUEUE = 1,
        IDM_TD_RESUME = 2,
        IDM_TD_REMOVE = 3,
        IDM_TD_SHOW_STATE = 4,
        IDM_TD_PAUSE = 9,
        IDM_TD_SHOW_LOG = 100,
        IDM_TD_SHOW_PEERS = 101,
        IDM_TD_SEEDING_FOREVER = 1000,
        IDM_TD_SEEDING_30 = 1030,
        IDM_TD_SEEDING_60 = 1060,
        IDM_TD_SUPER_SEEDING = 1100,
        IDM_TD_REANNOUNCE = 2000,
        IDM_TD_ADD_DB_NODES = 2001,
        IDM_TD_CHECK_FILES = 2002,
        IDM_TD_PROPERTIES = 3000,
        IDM_TD_PRIORITY_LOW = 5000,
        IDM_TD_PRIORITY_NORMAL = 5001,
        IDM_TD_PRIORITY_HIGH = 5002,
        IDM_TD_DHT_STATUS = 6000,
        IDM_TD_DUMP = 6001,
    };
    // The context menu as it stands now, and one of its commands.
    void BuildMenu(CMenu& menu);
    void RunMenuCommand(UINT id);
    // The hover hint's text; fills pieces (empty without any).
    CStringW HintText(libtorrent::bitfield& pieces);
    // A readable dump of the torrent's metadata into a new file at path.
    void DumpTorrent(const CStringW& path);
    // The dump in a new temporary file, opened with the desktop's viewer;
    // the file's path (empty when it could not be made).
    CStringW DumpToTempFile();
    void ShowLogFile();
    // The torrent's dialogs.
    void OpenDetailDialog(CPoint point);
    void OpenPeerDialog();
    void OpenDhtStatusDialog();

protected:
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnRButtonDown(UINT flags, CPoint point) override;
    void OnLButtonDblClk(UINT flags, CPoint point) override;
    void OnMouseMove(UINT flags, CPoint point) override;
    void OnMouseLeave() override;
    void OnMouseHover(UINT flags, CPoint point) override;

private:
    void StartTimer();
    // The step's status: the latest one given, or the engine's; false when
    // nothing changed since the last step and no clock counts (only the
    // DHT poll then runs).
    bool StepStatus(libtorrent::torrent_status& status);
    // While the torrent waits for its metadata: true when the engine has it
    // (the step's status says so, or, every few steps, the engine itself,
    // in case the status reports that said it were dropped).
    bool MetadataArrived(const libtorrent::torrent_status* status);
    // Sets the countdown dial's full scale and re-sets its needle.
    void SetCountdownMaximum(double maximum);
    void StopBySeedingGoal(int displayState);
    // The engine stopped the torrent for an error (status, asked just now):
    // it stays paused, out of the program's queue, and shows the fault until
    // the user starts it again; the main window hears of the stop
    // (TXM_TORRENT_STOPPED, state 4). status becomes what the engine holds
    // after this.
    void StopForError(libtorrent::torrent_status& status);
    void CheckGoal(const libtorrent::torrent_status& status, bool autoManaged);
    bool RestoreWithMetadata(const std::string& bytes, const CIniFile& queue, bool useResumeData);
    // Takes out the renamed files whose names lie outside the torrent's
    // save folder (StaysInsideSaveFolder); logs how many there were.
    void DropRenamesOutsideSaveFolder(std::map<libtorrent::file_index_t, std::string>& renamed);
    // Adds a restored torrent with metadata to the session: its piece
    // priorities (one digit each, used when there is one per piece) and its
    // resume data (none when empty; with useResume false only the names
    // of the files are taken from it). The files keep the names they had:
    // those of the resume data (but none outside the save folder), else the
    // rule with m_bRemoveUnderscores.
    bool AddRestoredTorrent(const libtorrent::bdecode_node& root,
                            std::shared_ptr<libtorrent::torrent_info> ti, const CStringW& destination,
                            const std::string& pieceDigits, const std::string& resume, bool useResume);
    // The time still to go for a seed (ms), the seeding time otherwise.
    std::uint32_t SeedingTimeToGo(const libtorrent::torrent_status& status);
    // The metadata file of a torrent whose metadata arrived (bencoded).
    std::string BuildMetadataFile();
    bool RestoreWithoutMetadata(const CIniFile& queue);

    DECLARE_MESSAGE_MAP()
};

// The names a torrent's files get on the disk, decided once when its
// metadata is first known and kept from then on: control characters
// (IsRemoteControlCharacter: C0 and C1, DEL, the line and paragraph
// separators), bidirectional formatting characters and " * < > ? | become '-', underscores of a file's own name blanks (with
// removeUnderscores). A renamed file that would meet another file (or a
// folder) of the torrent gets a number, " (2)" and up, before its
// extension. The paths as file_storage::file_path gives them; pad files
// keep theirs. The numbering looks up a few names per renamed file, however
// many files become one name, and a folder is looked up by its own name in
// its parent: the work and the memory grow with the length of the paths,
// not with the square of their depth.
std::vector<std::string> StorageFilePaths(const libtorrent::file_storage& files, bool removeUnderscores);
// Gives the metadata those names before the torrent is added.
void SanitizeFileNames(std::shared_ptr<libtorrent::torrent_info> const& metadata, bool removeUnderscores);
// The rule for one UTF-8 path, without the numbers.
std::string SanitizeTorrentFilePath(const std::string& path, bool padFile, bool removeUnderscores);
