// Gamepad slots as game code sees them: each slot a GamepadDevice with its
// connected flag, description, button and axis values (current and of the
// previous poll), button threshold, axis dead zone and vibration levels.
// Slots 0..3 hold the Xbox-type controllers, 4..11 the other joysticks.
// Main thread only.
#pragma once
#include <cstdint>
#include <vector>

// Flag bits of button and axis indices.
constexpr int32_t kGamepadHalfAxis = 0x1000;      // button: half an axis; axis: a button's value
constexpr int32_t kGamepadNegativeHalf = 0x2000;  // button: the negative half
constexpr int32_t kGamepadIgnoredFlag = 0x4000;   // button: ignored
constexpr int32_t kGamepadInvert = 0x8000;        // axis: inverted

class GamepadDevice {
 public:
  GamepadDevice(int buttons, int axes);

  // Posts "gamepad discovered" or "gamepad lost" when the flag changes; a
  // disconnected pad has all four arrays zeroed.
  void SetConnected(bool connected);
  bool IsConnected() const { return m_connected; }
  // Posts the event of the current state ("gamepad discovered" or "lost").
  void PostConnectionEvent() const;
  // Copies at most 511 bytes, cut on a UTF-8 character boundary.
  void SetDescription(const char* text);
  const char* Description() const { return m_description; }
  // The current values become the previous ones; counts past the arrays'
  // sizes are cut, missing values are 0.
  void SetValues(const float* buttons, int buttonCount, const float* axes, int axisCount);
  void Resize(int buttons, int axes);
  void SetVibration(float left, float right);  // each held to 0..1
  int ButtonCount() const { return m_connected ? int(m_buttons.size()) : 0; }
  int AxisCount() const { return m_connected ? int(m_axes.size()) : 0; }

  // Queries of raw indices with the flag bits above (constants are
  // translated by the caller).
  bool ButtonDown(int32_t index) const;
  bool ButtonPressed(int32_t index) const;
  bool ButtonReleased(int32_t index) const;
  float ButtonValue(int32_t index) const;
  float AxisValue(int32_t index) const;

  float threshold = 0.5f;  // a button at or above it is down
  float deadZone = 0.0f;   // 0..1
  float vibrationLeft = 0.0f, vibrationRight = 0.0f;

 private:
  float halfAxis(const std::vector<float>& axes, int32_t index) const;
  float buttonOf(const std::vector<float>& buttons, const std::vector<float>& axes, int32_t index) const;

  bool m_connected = false;
  std::vector<float> m_prevButtons, m_buttons, m_axes, m_prevAxes;
  char m_description[512] = {};
};

// The slot table.
extern std::vector<GamepadDevice*> g_Gamepads;
void Gamepad_SetCount(int count);  // new entries null; the caller owns dropped ones
int Gamepad_IndexOf(const GamepadDevice* pad);  // -1 when not in the table
GamepadDevice* Gamepad_Slot(int32_t slot);      // null for an invalid slot
