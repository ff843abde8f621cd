/*
 * Breaks the clock's seconds down into calendar fields, in local time or UTC as g_DateLocalTime
 * says, reading them through a replaceable function pointer that falls back to clockSeconds when
 * null.
 */
#include "runner/date_time.h"

namespace {

int64_t clockSeconds() { return int64_t(std::time(nullptr)); }

}  // namespace

uint8_t g_DateLocalTime = 1;
int64_t (*g_DateClockSeconds)() = clockSeconds;

bool Date_CurrentTime(std::tm* out) {
  const std::time_t now = std::time_t(g_DateClockSeconds ? g_DateClockSeconds() : clockSeconds());
  // The reentrant forms: a caller's record is never shared.
  std::tm fields{};
  const bool ok = g_DateLocalTime != 0 ? localtime_r(&now, &fields) != nullptr : gmtime_r(&now, &fields) != nullptr;
  if (ok) *out = fields;
  return ok;
}
