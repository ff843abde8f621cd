// The date_* built-ins: dates as day counts since 30 December 1899 (UTC
// seconds since 1970 inside), built from fields, read back, shifted,
// compared and written as locale text; the time-zone switch deciding
// whether fields are local time or UTC.
#pragma once
#include <cstdint>
#include <ctime>

// Registers the 49 date_* built-ins in their order (the miscellaneous
// family's registrar calls it after the clipboard built-ins).
void InitDateFunctions();
// The current time broken down as the switch says; false when the
// conversion fails.
bool Date_CurrentTime(std::tm* out);
// The switch: true for local time (the start value), false for UTC.
bool Date_LocalTimeZone();
void Date_SetLocalTimeZone(bool local);
// The clock's seconds since 1970; time(nullptr) unless a test replaces it.
extern int64_t (*g_DateClockSeconds)();
