/*
 * Returns the node id stored in the application profile under "DHT"/"DHT ID" when it is exactly
 * kIdSize bytes, and otherwise draws a new id from SecureRandomBytes and writes it back when an
 * application object exists.
 */
#include "dht/DHTNodeId.h"

#include <cstring>

#include "dht/DHTRandom.h"
#include "platform/WinApp.h"

namespace TrelvanixDHT {

NodeId LoadOrCreateNodeId() {
    NodeId id;
    CWinApp* app = AfxGetApp();
    if (app) {
        BYTE* data = nullptr;
        UINT bytes = 0;
        if (app->GetProfileBinary(L"DHT", L"DHT ID", &data, &bytes) && data) {
            bool ok = bytes == kIdSize;
            if (ok) std::memcpy(id.data(), data, kIdSize);
            // The profile buffer is freed on both branches; a stored value of the wrong length is
            // replaced below.
            delete[] data;
            if (ok) return id;
        }
    }
    SecureRandomBytes(id.data(), kIdSize);
    // Without an application object the id is random on every run and never saved.
    if (app)
        app->WriteProfileBinary(L"DHT", L"DHT ID", reinterpret_cast<const BYTE*>(id.data()), UINT(kIdSize));
    return id;
}

} // namespace TrelvanixDHT
