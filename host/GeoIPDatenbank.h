// Country (and, where the user has that database, AS) lookups of peer
// addresses through the legacy GeoIP library. The engine no longer does
// these lookups itself; the peer lists ask this object.
#pragma once

#include <functional>
#include <future>
#include <string>

#include "platform/CStringW.h"

typedef struct GeoIPTag GeoIP;

class CGeoIPDatenbank {
public:
    CGeoIPDatenbank() = default;
    ~CGeoIPDatenbank();
    CGeoIPDatenbank(const CGeoIPDatenbank&) = delete;
    CGeoIPDatenbank& operator=(const CGeoIPDatenbank&) = delete;

    // Runs load (calls of the Load functions below) on a worker thread, so
    // that opening the databases does not hold up the start; every other
    // call first waits until it is done. Lookups come from one thread.
    void LoadInBackground(std::function<void(CGeoIPDatenbank&)> load);

    // Opens the databases; a missing or unreadable file is no error.
    bool LoadCountryDb(const CStringW& path);
    bool LoadAsNumDb(const CStringW& path);
    // The IPv6 country database ("GeoIPv6.dat").
    bool LoadCountryV6Db(const CStringW& path);
    bool HasCountryDb() const {
        WaitForLoad();
        return m_pCountry != nullptr;
    }

    // Two-letter country code of an IPv4 address in host order, or "--".
    std::string CountryCode(unsigned long hostOrderAddress) const;
    // Two-letter country code of an IPv6 address (16 bytes, network order), or "--".
    std::string CountryCodeV6(const unsigned char* bytes16) const;
    // "AS1234 Name" of an IPv4 address, or empty.
    std::string AsName(unsigned long hostOrderAddress) const;

private:
    void WaitForLoad() const;

    mutable std::future<void> m_Loading;
    GeoIP* m_pCountry = nullptr;
    GeoIP* m_pAsNum = nullptr;
    GeoIP* m_pCountryV6 = nullptr;
};
