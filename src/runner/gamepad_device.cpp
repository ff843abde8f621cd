/*
 * Holds the state of each gamepad slot and answers the button and axis queries on it. Each poll
 * hands fresh readings to SetValues, which keeps the preceding set, so pressed and released come
 * from comparing the two sets against the slot's threshold. Index flag bits let an axis half act
 * as a button and a button act as an axis. Connection changes go to game code as asynchronous
 * events that carry the slot's place in the global table.
 */
#include "runner/gamepad_device.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/console.h"
#include "data/ds_ids.h"
#include "services/async_requests.h"

std::vector<GamepadDevice*> g_Gamepads;

namespace {

constexpr int32_t kSystemEvent = 75;

void zero(std::vector<float>& v) { std::fill(v.begin(), v.end(), 0.0f); }

// Length of the longest prefix of `text` within `limit` bytes that does not
// end inside a UTF-8 sequence.
size_t utf8Prefix(const char* text, size_t limit) {
  // With a limit of 4, "abc" followed by the bytes C3 A9 is 5 long; byte 4 is a continuation byte,
  // so the cut moves back to 3 and leaves "abc".
  size_t n = std::strlen(text);
  if (n <= limit) return n;
  n = limit;
  // Back over continuation bytes to the lead byte of the cut character; keep
  // that character only when it ends exactly at the limit.
  size_t lead = n;
  while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
  return lead;
}

}  // namespace

// Negative counts are raised to 0 first, as converting them to size_t would ask for a huge array.
// All values start at 0.
GamepadDevice::GamepadDevice(int buttons, int axes)
    : m_prevButtons(size_t(std::max(buttons, 0))),
      m_buttons(size_t(std::max(buttons, 0))),
      m_axes(size_t(std::max(axes, 0))),
      m_prevAxes(size_t(std::max(axes, 0))) {
  g_OutputConsole->Output("GAMEPAD: %d axis values (last) at 0x%x\n", axes,
                          unsigned(reinterpret_cast<uintptr_t>(m_prevAxes.data())));
}

// The flag is stored before the event is posted because the event text is chosen from it. Setting
// the same state again posts nothing, though a disconnected pad is still zeroed. Clearing the
// previous values too keeps old input from showing up as a release later.
void GamepadDevice::SetConnected(bool connected) {
  if (connected != m_connected) {
    m_connected = connected;
    PostConnectionEvent();
  }
  if (!m_connected) {
    zero(m_prevButtons);
    zero(m_buttons);
    zero(m_axes);
    zero(m_prevAxes);
  }
}

void GamepadDevice::PostConnectionEvent() const {
  const int32_t map = DsMap_Create();
  DsMap_AddString(map, "event_type", m_connected ? "gamepad discovered" : "gamepad lost");
  // The index is looked up in the slot table, so a pad must be stored there before its state
  // changes; otherwise this is -1.
  DsMap_AddReal(map, "pad_index", Gamepad_IndexOf(this));
  Async_PostMapEvent(map, kSystemEvent);
}

void GamepadDevice::SetDescription(const char* text) {
  if (text == nullptr) text = "";
  if (std::strcmp(text, m_description) == 0) return;
  // One byte of the buffer is held back for the terminator.
  const size_t n = utf8Prefix(text, sizeof m_description - 1);
  std::memcpy(m_description, text, n);
  m_description[n] = '\0';
}

// Current and previous arrays must keep equal sizes, since SetValues swaps them. Values that still
// fit are kept and added ones are 0.
void GamepadDevice::Resize(int buttons, int axes) {
  buttons = std::max(buttons, 0);
  axes = std::max(axes, 0);
  m_prevButtons.resize(size_t(buttons));
  m_buttons.resize(size_t(buttons));
  m_axes.resize(size_t(axes));
  m_prevAxes.resize(size_t(axes));
}

void GamepadDevice::SetValues(const float* buttons, int buttonCount, const float* axes, int axisCount) {
  // Swapping avoids a copy; the loops below then overwrite all the old values. Pressed and
  // released hold until the next call, so this must run once per poll even when nothing changed.
  m_prevButtons.swap(m_buttons);
  m_prevAxes.swap(m_axes);
  for (size_t i = 0; i < m_buttons.size(); ++i) m_buttons[i] = int(i) < buttonCount ? buttons[i] : 0.0f;
  for (size_t i = 0; i < m_axes.size(); ++i) m_axes[i] = int(i) < axisCount ? axes[i] : 0.0f;
}

void GamepadDevice::SetVibration(float left, float right) {
  // NaN is tested apart because its comparisons are false, so clamp would let it through.
  auto unit = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); };
  vibrationLeft = unit(left);
  vibrationRight = unit(right);
}

// Index 0x3002 means the negative half of axis 2: a reading of -0.8 with a dead zone of 0.2 gives
// 0.8. Unlike AxisValue, the result is not rescaled.
float GamepadDevice::halfAxis(const std::vector<float>& axes, int32_t index) const {
  const bool negative = (index & kGamepadNegativeHalf) != 0;
  const int32_t axis = index & ~(kGamepadHalfAxis | kGamepadNegativeHalf | kGamepadIgnoredFlag);
  // The axis is checked against the count: an index past it reads 0 rather
  // than beyond the array.
  if (axis < 0 || size_t(axis) >= axes.size()) return 0.0f;
  const float v = axes[size_t(axis)];
  if (negative) return v < -deadZone ? std::fabs(v) : 0.0f;
  return v > deadZone ? v : 0.0f;
}

float GamepadDevice::buttonOf(const std::vector<float>& buttons, const std::vector<float>& axes,
                              int32_t index) const {
  if (index < 0) return 0.0f;
  if ((index & kGamepadHalfAxis) != 0) return halfAxis(axes, index);
  return size_t(index) < buttons.size() ? buttons[size_t(index)] : 0.0f;
}

bool GamepadDevice::ButtonDown(int32_t index) const {
  if (index < 0) return false;
  // Without this test an index past the array would read 0 and count as down when the threshold is
  // 0.
  if ((index & kGamepadHalfAxis) == 0 && size_t(index) >= m_buttons.size()) return false;
  return buttonOf(m_buttons, m_axes, index) >= threshold;
}

bool GamepadDevice::ButtonPressed(int32_t index) const {
  if (index < 0) return false;
  if ((index & kGamepadHalfAxis) == 0 && size_t(index) >= m_buttons.size()) return false;
  // Both polls are compared with the present threshold. For a half axis the dead zone applies
  // first, so 0.55 under a dead zone of 0.6 counts as up.
  return buttonOf(m_buttons, m_axes, index) >= threshold && buttonOf(m_prevButtons, m_prevAxes, index) < threshold;
}

bool GamepadDevice::ButtonReleased(int32_t index) const {
  if (index < 0) return false;
  if ((index & kGamepadHalfAxis) == 0 && size_t(index) >= m_buttons.size()) return false;
  return buttonOf(m_buttons, m_axes, index) < threshold && buttonOf(m_prevButtons, m_prevAxes, index) >= threshold;
}

float GamepadDevice::ButtonValue(int32_t index) const { return buttonOf(m_buttons, m_axes, index); }

float GamepadDevice::AxisValue(int32_t index) const {
  if (index < 0) return 0.0f;
  if ((index & kGamepadHalfAxis) != 0) {
    // 0x1003 reads button 3 as it is, without threshold or dead zone.
    const int32_t button = index & ~kGamepadHalfAxis;
    return size_t(button) < m_buttons.size() ? m_buttons[size_t(button)] : 0.0f;
  }
  float sign = 1.0f;
  if ((index & kGamepadInvert) != 0) {
    sign = -1.0f;
    index &= ~kGamepadInvert;
  }
  if (size_t(index) >= m_axes.size()) return 0.0f;
  const float v = m_axes[size_t(index)];
  const float dz = deadZone;
  float result;
  if (dz <= 0.0f) {
    result = v;
  } else if (std::fabs(v) < dz) {
    result = 0.0f;
  } else if (dz >= 1.0f) {
    // Handled apart to avoid dividing by zero below.
    result = v >= 0.0f ? 1.0f : -1.0f;
  } else {
    // Rescales the range beyond the dead zone to 0..1 so that values do not jump at its edge: 0.6
    // with a dead zone of 0.2 gives 0.4 / 0.8 = 0.5, and -0.6 gives -0.5.
    result = std::copysign((std::fabs(v) - dz) / (1.0f - dz), v);
  }
  return result * sign;
}

void Gamepad_SetCount(int count) {
  g_OutputConsole->Output("Attempting to set gamepadcount to %d\n", count);
  g_Gamepads.resize(size_t(count < 0 ? 0 : count), nullptr);
}

int Gamepad_IndexOf(const GamepadDevice* pad) {
  for (size_t i = 0; i < g_Gamepads.size(); ++i) {
    if (g_Gamepads[i] == pad) return int(i);
  }
  return -1;
}

GamepadDevice* Gamepad_Slot(int32_t slot) {
  if (slot < 0 || size_t(slot) >= g_Gamepads.size()) return nullptr;
  return g_Gamepads[size_t(slot)];
}
