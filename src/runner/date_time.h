// The current calendar time as the date built-ins and the current_* built-in
// variables see it: the platform clock broken down by local time or UTC, as
// the date time-zone switch says.
#pragma once
#include <cstdint>
#include <ctime>

// The date time-zone switch: 1 local time (its value at program start), 0
// UTC. Kept across room changes and game restarts.
extern uint8_t g_DateLocalTime;
// The clock's seconds since 1970; time(nullptr) unless a test replaces it.
extern int64_t (*g_DateClockSeconds)();

// The broken-down current time, read anew at each call; false (and *out
// untouched) when the conversion fails.
bool Date_CurrentTime(std::tm* out);
