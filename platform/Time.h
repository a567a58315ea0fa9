// Calendar time with the formatting the program uses for log stamps.
#pragma once

#include <ctime>

#include "CStringW.h"

class CTimeSpan {
public:
    CTimeSpan(std::int64_t seconds = 0) : m_s(seconds) {}
    CTimeSpan(long days, int hours, int minutes, int seconds)
        : m_s(((std::int64_t(days) * 24 + hours) * 60 + minutes) * 60 + seconds) {}
    std::int64_t GetTotalSeconds() const { return m_s; }
    std::int64_t GetDays() const { return m_s / 86400; }
    int GetHours() const { return int(m_s / 3600 % 24); }
    int GetMinutes() const { return int(m_s / 60 % 60); }
    int GetSeconds() const { return int(m_s % 60); }

private:
    std::int64_t m_s;
};

class CTime {
public:
    CTime(std::time_t t = 0) : m_t(t) {}
    static CTime GetCurrentTime();
    std::time_t GetTime() const { return m_t; }
    // strftime-style format in local time. "%#c" and "%#x" take the locale's
    // long forms (the '#' flag is dropped).
    CStringW Format(const wchar_t* format) const;
    CStringW FormatGmt(const wchar_t* format) const;
    CTimeSpan operator-(const CTime& o) const { return CTimeSpan(std::int64_t(m_t - o.m_t)); }
    CTime operator+(const CTimeSpan& s) const { return CTime(m_t + std::time_t(s.GetTotalSeconds())); }
    bool operator<(const CTime& o) const { return m_t < o.m_t; }
    bool operator==(const CTime& o) const { return m_t == o.m_t; }

private:
    std::time_t m_t;
};
