/*
 * Keeps three legacy GeoIP databases: IPv4 country, AS number and IPv6 country. Each is loaded
 * fully into memory and replaced only once a new file has opened. Every public call first waits
 * for any pending background load, so it sees the handles that load set. The worker thread skips
 * that wait through a thread-local flag. Lookups give "--" or an empty string when a database is
 * absent or has no entry.
 */
#include "host/GeoIPDatenbank.h"

#include <cstdlib>
#include <cstring>

#include <netinet/in.h>

#include <GeoIP.h>

#include "platform/File.h"

namespace {

thread_local bool t_bLoading = false;

GeoIP* Open(const CStringW& path) {
    // A missing file returns null before the library is asked to open it.
    if (!FileExists(path)) return nullptr;
    return GeoIP_open(PathToNative(path).c_str(), GEOIP_MEMORY_CACHE | GEOIP_SILENCE);
}

} // namespace

void CGeoIPDatenbank::LoadInBackground(std::function<void(CGeoIPDatenbank&)> load) {
    // Finishes an earlier background load before starting another, so two workers never set the
    // handles at once.
    WaitForLoad();
    m_Loading = std::async(std::launch::async, [this, load = std::move(load)] {
        t_bLoading = true; // the worker's Load calls must not wait on themselves
        load(*this);
    });
}

void CGeoIPDatenbank::WaitForLoad() const {
    // get() leaves the future invalid, so only the first caller blocks and later calls return at
    // once; an exception thrown by load is rethrown here.
    if (!t_bLoading && m_Loading.valid()) m_Loading.get();
}

CGeoIPDatenbank::~CGeoIPDatenbank() {
    WaitForLoad();
    if (m_pCountry) GeoIP_delete(m_pCountry);
    if (m_pAsNum) GeoIP_delete(m_pAsNum);
    if (m_pCountryV6) GeoIP_delete(m_pCountryV6);
}

bool CGeoIPDatenbank::LoadCountryV6Db(const CStringW& path) {
    WaitForLoad();
    if (GeoIP* db = Open(path)) {
        // The old handle is freed only after the new file opened, so a failed load keeps the
        // previous database.
        if (m_pCountryV6) GeoIP_delete(m_pCountryV6);
        m_pCountryV6 = db;
        return true;
    }
    return false;
}

std::string CGeoIPDatenbank::CountryCodeV6(const unsigned char* bytes16) const {
    WaitForLoad();
    if (!m_pCountryV6 || !bytes16) return "--";
    geoipv6_t address;
    // The 16 network-order bytes are copied as they stand into the library's address type.
    std::memcpy(&address, bytes16, 16);
    GeoIPLookup gl{};
    const char* code = GeoIP_country_code_by_ipnum_v6_gl(m_pCountryV6, address, &gl);
    return code ? code : "--";
}

bool CGeoIPDatenbank::LoadCountryDb(const CStringW& path) {
    WaitForLoad();
    if (GeoIP* db = Open(path)) {
        if (m_pCountry) GeoIP_delete(m_pCountry);
        m_pCountry = db;
        return true;
    }
    return false;
}

bool CGeoIPDatenbank::LoadAsNumDb(const CStringW& path) {
    WaitForLoad();
    if (GeoIP* db = Open(path)) {
        if (m_pAsNum) GeoIP_delete(m_pAsNum);
        m_pAsNum = db;
        return true;
    }
    return false;
}

std::string CGeoIPDatenbank::CountryCode(unsigned long address) const {
    WaitForLoad();
    if (!m_pCountry) return "--";
    const char* code = GeoIP_country_code_by_ipnum(m_pCountry, address);
    return code ? code : "--";
}

std::string CGeoIPDatenbank::AsName(unsigned long address) const {
    WaitForLoad();
    if (!m_pAsNum) return {};
    char* name = GeoIP_name_by_ipnum(m_pAsNum, address);
    if (!name) return {};
    std::string result = name;
    // The library hands back a malloc'd name that the caller owns, so it is copied and then freed.
    std::free(name);
    return result;
}
