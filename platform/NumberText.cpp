/*
 * Converts between doubles and text in the C locale, whatever the process locale is. Parsing uses
 * the locale-taking wcstod_l and strtod_l. Formatting switches only the calling thread's locale
 * with uselocale around snprintf and then restores it.
 */
#include "platform/NumberText.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <locale.h>

namespace {
// Created on first use and then shared by every caller; it is never freed.
locale_t CLocale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return loc;
}
} // namespace

bool ScanDoubleC(const wchar_t* text, double& value) {
    if (!text) return false;
    wchar_t* end = nullptr;
    double v = wcstod_l(text, &end, CLocale());
    if (end == text || !std::isfinite(v)) return false;
    value = v;
    return true;
}

bool ScanDoubleC(const char* text, double& value) {
    if (!text) return false;
    char* end = nullptr;
    double v = strtod_l(text, &end, CLocale());
    if (end == text || !std::isfinite(v)) return false;
    value = v;
    return true;
}

std::string FormatDoubleC(double value, int decimals) {
    locale_t old = uselocale(CLocale());
    char buf[512];
    // snprintf returns the length it would have needed. A value such as 1e300 with many decimals
    // can pass 512, so the copy below keeps only the 511 bytes actually stored.
    int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    uselocale(old);
    if (n < 0) return std::string();
    return std::string(buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
}
