/*
 * Implements the calendar types. CTime breaks a time_t down with localtime_r or gmtime_r;
 * COleDateTime keeps validated fields and uses timegm for differences and weekdays. Both end in
 * FormatTm, which rewrites the format for wcsftime and grows the buffer until the output fits.
 */
#include "platform/Time.h"

#include <cwchar>

CTime CTime::GetCurrentTime() { return CTime(std::time(nullptr)); }

static CStringW FormatTm(const std::tm& tm, const wchar_t* format) {
    std::wstring f;
    // Drops '#' after '%' and copies "%%" as a pair, so its second '%' never starts a directive:
    // "%%#x" stays "%%#x" rather than becoming "%%x".
    for (const wchar_t* p = format ? format : L""; *p; ++p) {
        if (p[0] == L'%' && p[1] == L'#') {
            f += L'%';
            ++p; // drop '#'
            continue;
        }
        f += *p;
        if (p[0] == L'%' && p[1] == L'%') f += *++p;
    }
    // wcsftime's 0 cannot tell an empty result from a full buffer, so an empty format returns at
    // once.
    if (f.empty()) return CStringW();
    std::wstring out(256, L'\0');
    // wcsftime returns 0 when the output does not fit, so the buffer grows fourfold, from 256 to
    // 256 × 4^5 = 262144 characters on the sixth try; an output that is truly empty ends as an
    // empty string after all six.
    for (int tries = 0; tries < 6; ++tries) {
        size_t n = std::wcsftime(out.data(), out.size(), f.c_str(), &tm);
        if (n > 0) {
            out.resize(n);
            return CStringW(out);
        }
        out.assign(out.size() * 4, L'\0');
    }
    return CStringW();
}

CStringW CTime::Format(const wchar_t* format) const {
    std::tm tm{};
    localtime_r(&m_t, &tm);
    return FormatTm(tm, format);
}

CStringW CTime::FormatGmt(const wchar_t* format) const {
    std::tm tm{};
    gmtime_r(&m_t, &tm);
    return FormatTm(tm, format);
}

COleDateTime::COleDateTime(int year, int month, int day, int hour, int minute, int second) {
    SetDateTime(year, month, day, hour, minute, second);
}

COleDateTime COleDateTime::GetCurrentTime() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    COleDateTime t;
    if (!localtime_r(&now, &tm)) {
        t.m_status = invalid;
        return t;
    }
    // tm_sec may be 60 in a leap second, which SetDateTime would refuse, so it is held at 59.
    t.SetDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                  tm.tm_sec > 59 ? 59 : tm.tm_sec);
    return t;
}

int COleDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The day's upper limit needs the month and the year, so it is tested below.
    bool ok = year >= 100 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && hour >= 0 &&
              hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
    if (ok) {
        // Gregorian rule: 2000 is a leap year and 1900 is not, so 29 February 1900 is refused.
        bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        ok = day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
    }
    if (!ok) {
        m_status = invalid;
        return 1;
    }
    m_status = valid;
    m_year = year;
    m_month = month;
    m_day = day;
    m_hour = hour;
    m_minute = minute;
    m_second = second;
    return 0;
}

bool COleDateTime::ParseDateTime(const wchar_t* text) {
    // Fixed-width digit fields: "YYYY-MM-DD" and optionally " HH:MM:SS".
    auto digits = [&](size_t at, size_t count, int& value) {
        value = 0;
        for (size_t i = at; i < at + count; ++i) {
            if (text[i] < L'0' || text[i] > L'9') return false;
            value = value * 10 + int(text[i] - L'0');
        }
        return true;
    };
    // A null text gives length 0 and fails the length test before any character is read; the
    // length test also keeps each index the lambda reads inside the string.
    size_t length = text ? std::wcslen(text) : 0;
    int y, mo, d, h = 0, mi = 0, s = 0;
    // Only the shape is checked here: a 30 given for February passes and is refused by
    // SetDateTime, which also sets the status.
    bool ok = (length == 10 || length == 19) && digits(0, 4, y) && text[4] == L'-' && digits(5, 2, mo) &&
              text[7] == L'-' && digits(8, 2, d);
    if (ok && length == 19)
        ok = text[10] == L' ' && digits(11, 2, h) && text[13] == L':' && digits(14, 2, mi) &&
             text[16] == L':' && digits(17, 2, s);
    if (!ok) {
        m_status = invalid;
        return false;
    }
    return SetDateTime(y, mo, d, h, mi, s) == 0;
}

static std::tm BrokenDown(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return tm;
}

std::int64_t COleDateTime::SecondsSinceEpoch() const {
    // As if the time were UTC: no daylight-saving gaps between two times.
    std::tm tm = BrokenDown(m_year, m_month, m_day, m_hour, m_minute, m_second);
    return std::int64_t(timegm(&tm));
}

CStringW COleDateTime::Format(const wchar_t* format) const {
    if (m_status != valid) return CStringW();
    std::tm tm = BrokenDown(m_year, m_month, m_day, m_hour, m_minute, m_second);
    // Weekday and day of the year for the formats that show them.
    std::tm probe = tm;
    // timegm fills in tm_wday and tm_yday of its copy; when it returns -1 both stay 0.
    if (timegm(&probe) != -1) {
        tm.tm_wday = probe.tm_wday;
        tm.tm_yday = probe.tm_yday;
    }
    // -1 leaves daylight saving unknown for wcsftime.
    tm.tm_isdst = -1;
    return FormatTm(tm, format);
}

COleDateTimeSpan COleDateTime::operator-(const COleDateTime& o) const {
    // A span from any time that is not valid is invalid and zero.
    if (m_status != valid || o.m_status != valid) return COleDateTimeSpan(0, COleDateTimeSpan::invalid);
    return COleDateTimeSpan(double(SecondsSinceEpoch() - o.SecondsSinceEpoch()));
}

bool COleDateTime::operator==(const COleDateTime& o) const {
    // Two times that are not valid are equal when their statuses match, whatever their fields
    // hold.
    if (m_status != o.m_status) return false;
    if (m_status != valid) return true;
    return m_year == o.m_year && m_month == o.m_month && m_day == o.m_day && m_hour == o.m_hour &&
           m_minute == o.m_minute && m_second == o.m_second;
}
