// The program's own window messages. A heap object travelling in wParam or
// lParam is owned by the message queue and freed after the handler ran.
#pragma once

#include "platform/WinTypes.h"

enum : UINT {
    TXM_ADD_TORRENT_FILE = 0x8064,      // wParam 1: delete the source; lParam CStringW path
    TXM_DOWNLOAD_TORRENT_URL = 0x8065,  // lParam CStringW web address
    TXM_ADD_TORRENT_FILE_ALT = 0x80c8,  // as TXM_ADD_TORRENT_FILE
    TXM_HOST_LOOKUP_DONE = 0x80c9,      // wParam task, lParam Platform::SHostLookupResult
    TXM_TRAY_NOTIFY = 0x80ca,           // wParam icon id, lParam mouse message
    TXM_BAN_PEER_IP = 0x80cb,           // lParam DWORD, IPv4 address in network order
    TXM_BAN_PEER_RANGE = 0x80cc,        // lParam DWORD, IPv4 address in network order
    TXM_LOAD_TORRENTS = 0x80cd,
    TXM_LOAD_TORRENT_FROM_DB = 0x80ce,  // lParam torrent_data id
    TXM_ARRANGE_WINDOWS = 0x80cf,       // wParam display state, lParam torrent window or 0
    TXM_REMOVE_TORRENT = 0x812d,        // wParam display state, lParam torrent window
    TXM_TORRENT_STOPPED = 0x812e,       // wParam display state before, lParam torrent window
    TXM_TORRENT_STARTED = 0x812f,       // wParam display state, lParam torrent window
    TXM_LOG_LINE = 0x8130,              // wParam CStringW text, lParam torrent window or 0
    TXM_ADD_DB_NODES = 0x8131,
    TXM_ALERTS_WAITING = 0x8132,        // the engine queued alerts (posted from its thread)
    TXM_METADATA_ARRIVED = 0x8133,      // lParam torrent window (sent by its step)
    TXM_MAKE_TORRENT_MESSAGE = 0x8190,  // lParam CStringW text
    TXM_DB_QUERY_ANSWER = 0x81f5,       // wParam peer_info, lParam entry
};

// The system menu's "Options" command.
constexpr UINT IDM_OPTIONS = 0x40;

// The registered "TaskbarCreated" message (the tray came back).
extern const UINT g_uTaskbarCreatedMessage;
