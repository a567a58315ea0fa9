/*
 * Runs UPnP port mapping on a worker thread and shares its results with the owning object. Start
 * creates a fresh SShared block and launches Run with copies of the settings, the block and the
 * log function. Run discovers a gateway, maps the TCP and UDP ports and publishes the external
 * address, then re-reads it every watchMs until Stop sets the stop flag; after that it deletes its
 * mappings and sets ended. Stop waits on the same condition variable for ended and copies the last
 * external address, so ExternalAddress still answers after the block is released.
 */
#include "host/UPnPWorker.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/miniwget.h>
#include <miniupnpc/upnpcommands.h>

#include "app/Conversion.h"

namespace {

constexpr char kDescription[] = "Trelvanix";

// Null and empty strings are rejected before inet_pton; only a complete dotted IPv4 form passes.
bool IsDottedIPv4(const char* text) {
    in_addr a{};
    return text && *text && inet_pton(AF_INET, text, &a) == 1;
}

} // namespace

CStringW UPnPGatewayText(const std::string& bytes) {
    return CleanRemoteText(bytes, kMaxGatewayText);
}

std::string UPnPDescriptionHost(const std::string& url) {
    if (url.size() > 7) {
        size_t colon = url.find(':', 7);
        if (colon != std::string::npos) return url.substr(7, colon - 7);
    }
    return url;
}

std::string UPnPFriendlyName(const std::string& xml) {
    size_t start = xml.find("<friendlyName>");
    if (start == std::string::npos) return {};
    // 14 is the length of "<friendlyName>", so start lands on the first character of the name; a
    // missing opening or closing tag gives an empty string.
    start += 14;
    size_t end = xml.find("</friendlyName>", start);
    if (end == std::string::npos) return {};
    return xml.substr(start, end - start);
}

CStringW CUPnPWorker::ExternalAddress() const {
    // When not running, this is the address kept from the last Stop, or empty if there was none.
    if (!m_pShared) return Utf8ToWide(m_strLastExternal);
    std::lock_guard<std::mutex> lock(m_pShared->mutex);
    return Utf8ToWide(m_pShared->external);
}

void CUPnPWorker::Start(const SUPnPWorkerSettings& settings) {
    // Stopping first ends any earlier thread, and the address it kept carries into the new block
    // below.
    if (m_pShared) Stop();
    m_pShared = std::make_shared<SShared>();
    m_pShared->external = m_strLastExternal;
    m_Thread = std::thread(&CUPnPWorker::Run, settings, m_pShared, m_Log);
}

bool CUPnPWorker::Stop(int waitMs) {
    if (!m_pShared) return true;
    bool ended;
    {
        std::unique_lock<std::mutex> lock(m_pShared->mutex);
        // The stop flag wakes Run out of its watch wait; the wait below returns only once ended is
        // set or waitMs has passed.
        m_pShared->stop = true;
        m_pShared->wake.notify_all();
        // wait_for releases the mutex while it waits.
        ended = m_pShared->wake.wait_for(lock, std::chrono::milliseconds(waitMs),
                                         [&] { return m_pShared->ended; });
        m_strLastExternal = m_pShared->external;
    }
    if (ended)
        m_Thread.join();
    else
        m_Thread.detach(); // it owns its state and ends at its next step
    // Dropping this reference is enough even after a detach, because Run holds its own copy of the
    // shared block and the log function was copied into the thread.
    m_pShared.reset();
    return ended;
}

void CUPnPWorker::Run(SUPnPWorkerSettings settings, std::shared_ptr<SShared> shared, LogFunction log) {
    auto stopping = [&] {
        std::lock_guard<std::mutex> lock(shared->mutex);
        return shared->stop;
    };
    auto finish = [&] {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->ended = true;
        shared->wake.notify_all();
    };
    const std::string tcpPort = std::to_string(settings.tcpPort);
    const std::string udpPort = std::to_string(settings.udpPort);
    // A forward address in dotted IPv4 form selects the interface for multicast discovery;
    // otherwise null leaves the choice to miniupnpc.
    const char* multicastIf = IsDottedIPv4(settings.forwardIp.c_str()) ? settings.forwardIp.c_str() : nullptr;

    int error = 0;
    UPNPDev* devices =
        upnpDiscover(settings.discoverMs, multicastIf, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
    if (!devices) {
        log(L"No Internet Gateway Device found");
        finish();
        return;
    }
    UPNPUrls urls{};
    IGDdatas data{};
    char lanAddress[64] = {};
    // A stop requested during discovery skips the lookup and is handled as not found, without a
    // log line.
    int igd = stopping() ? 0 : UPNP_GetValidIGD(devices, &urls, &data, lanAddress, sizeof lanAddress);
    if (igd != 1 && igd != 2) {
        // On 0 the URL set was not filled, so only the device list is freed.
        if (igd != 0) FreeUPNPUrls(&urls);
        freeUPNPDevlist(devices);
        if (!stopping()) log(L"No Internet Gateway Device found");
        finish();
        return;
    }

    std::string friendly;
    if (urls.rootdescURL) {
        int size = 0, status = 0;
        if (char* xml = static_cast<char*>(miniwget(urls.rootdescURL, &size, devices->scope_id, &status))) {
            // miniwget returns a malloc'd buffer and its length in size; a negative size is
            // clamped to 0 before the copy.
            friendly = UPnPFriendlyName(std::string(xml, size_t(std::max(size, 0))));
            std::free(xml);
        }
    }
    log(L"Found " + UPnPGatewayText(friendly) + L" at " + UPnPGatewayText(UPnPDescriptionHost(devices->descURL)));
    // lanAddress is the local address the gateway lookup chose; a different configured address
    // only produces this warning, and the mappings below still name lanAddress.
    if (settings.forwardIp != lanAddress) log(L"UPnP Error: ip address forward missmatch");

    const char* control = urls.controlURL;
    const char* service = data.first.servicetype;
    // Maps one port unless an identical mapping exists; true when the
    // mapping step ran (so the stop removes that port's mapping).
    auto map = [&](const std::string& port, const char* protocol, const wchar_t* existing,
                   const wchar_t* mapped, const wchar_t* failed) {
        char client[16] = {}, internalPort[6] = {}, description[80] = {}, enabled[4] = {}, lease[16] = {};
        UPNP_GetSpecificPortMappingEntry(control, service, port.c_str(), protocol, nullptr, client,
                                         internalPort, description, enabled, lease);
        CStringW text;
        // An entry is reused only when its internal port, client address and description all
        // match; otherwise the add below is attempted.
        if (port == internalPort && std::strcmp(client, lanAddress) == 0 &&
            std::strcmp(description, kDescription) == 0) {
            text = existing + Utf8ToWide(internalPort) + L" to external " + Utf8ToWide(internalPort);
        } else if (UPNP_AddPortMapping(control, service, port.c_str(), port.c_str(), lanAddress, kDescription,
                                       protocol, nullptr, "0") == UPNPCOMMAND_SUCCESS) {
            text.Format(mapped, unsigned(std::strtoul(port.c_str(), nullptr, 10)),
                        unsigned(std::strtoul(port.c_str(), nullptr, 10)));
        } else {
            text = failed;
        }
        log(text);
    };
    bool tcpReached = false, udpReached = false;
    if (!stopping()) {
        // This is set before the call, so the stop deletes the mapping even when adding it failed
        // or an existing one was reused.
        tcpReached = true;
        map(tcpPort, "TCP", L"Using existing BT port mapping from local ",
            L"Mapped BT port successfully from local %u to external %u", L"BT port forwarding failed");
    }
    if (!stopping()) {
        udpReached = true;
        map(udpPort, "UDP", L"Using existing DHT port mapping from local ",
            L"Mapped DHT port successfully from local %u to external %u", L"DHT port forwarding failed");
    }

    // Publishes the gateway's address when it is a dotted IPv4 address.
    auto publish = [&] {
        char external[64] = {};
        if (UPNP_GetExternalIPAddress(control, service, external) != UPNPCOMMAND_SUCCESS) return;
        if (!IsDottedIPv4(external)) return;
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->external = external;
    };
    if (!stopping()) publish();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(shared->mutex);
            // With its predicate, wait_for returns true as soon as stop is set and false on each
            // watchMs timeout, and a timeout leads to another publish.
            if (shared->wake.wait_for(lock, std::chrono::milliseconds(settings.watchMs),
                                      [&] { return shared->stop; }))
                break;
        }
        publish();
    }

    if (tcpReached) UPNP_DeletePortMapping(control, service, tcpPort.c_str(), "TCP", nullptr);
    if (udpReached) UPNP_DeletePortMapping(control, service, udpPort.c_str(), "UDP", nullptr);
    FreeUPNPUrls(&urls);
    freeUPNPDevlist(devices);
    // finish comes last, so Stop sees ended only after every library resource has been released.
    finish();
}
