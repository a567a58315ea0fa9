// Calendar time with the formatting the program uses for log stamps.
#pragma once

#include <ctime>

#include "platform/CStringW.h"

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

// The difference of two COleDateTime values.
class COleDateTimeSpan {
public:
    enum DateTimeSpanStatus { valid = 0, invalid = 1 };
    explicit COleDateTimeSpan(double seconds = 0, DateTimeSpanStatus status = valid)
        : m_seconds(seconds), m_status(status) {}
    DateTimeSpanStatus GetStatus() const { return m_status; }
    double GetTotalSeconds() const { return m_seconds; }
    double GetTotalMinutes() const { return m_seconds / 60; }
    double GetTotalHours() const { return m_seconds / 3600; }

private:
    double m_seconds;
    DateTimeSpanStatus m_status;
};

// A calendar date and time (no time zone) with a validity status, as the
// program keeps the times of its database rows.
class COleDateTime {
public:
    enum DateTimeStatus { valid = 0, invalid = 1, null = 2 };

    // Valid, 30 December 1899 00:00:00 (the zero of the Windows date type).
    COleDateTime() = default;
    COleDateTime(int year, int month, int day, int hour, int minute, int second);
    // The current local time.
    static COleDateTime GetCurrentTime();

    // 0 when the values form a date and time (years 100 to 9999); otherwise
    // 1 and the status becomes invalid.
    int SetDateTime(int year, int month, int day, int hour, int minute, int second);
    DateTimeStatus GetStatus() const { return m_status; }
    void SetStatus(DateTimeStatus status) { m_status = status; }
    int GetYear() const { return m_year; }
    int GetMonth() const { return m_month; }
    int GetDay() const { return m_day; }
    int GetHour() const { return m_hour; }
    int GetMinute() const { return m_minute; }
    int GetSecond() const { return m_second; }

    // Reads "YYYY-MM-DD HH:MM:SS" or "YYYY-MM-DD", the form database servers
    // return. False (status invalid) for anything else or an impossible date.
    bool ParseDateTime(const wchar_t* text);
    // strftime-style format ("%#c" as in CTime); empty when the status is
    // not valid.
    CStringW Format(const wchar_t* format) const;

    bool operator==(const COleDateTime& o) const;
    // Invalid unless both times are valid.
    COleDateTimeSpan operator-(const COleDateTime& o) const;

private:
    std::int64_t SecondsSinceEpoch() const;
    DateTimeStatus m_status = valid;
    int m_year = 1899, m_month = 12, m_day = 30;
    int m_hour = 0, m_minute = 0, m_second = 0;
};
