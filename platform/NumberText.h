// Numbers as text in the C locale, whatever the user's locale is.
#pragma once

#include <string>

#include "platform/CStringW.h"

// Reads a leading decimal floating-point number as "%lf" does (leading
// blanks skipped, trailing text ignored). False when there is none or it is
// not finite.
bool ScanDoubleC(const wchar_t* text, double& value);
bool ScanDoubleC(const char* text, double& value);
// Writes a number with a fixed count of decimals and a '.' separator.
std::string FormatDoubleC(double value, int decimals);
