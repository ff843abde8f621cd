// The main window: made at start-up from the game header's size and flags
// over the renderer's SDL window, its event handling (focus, size changes,
// Alt+Return fullscreen), and the small window operations the graphics
// built-ins call. Main thread only.
#pragma once
#include <cstdint>

struct SDL_Window;

struct MainWindowState {
  SDL_Window* window = nullptr;
  uint32_t headerFlags = 0;
  int requestedWidth = 640, requestedHeight = 480;  // client size after fitting to the screen
  bool fullscreenRequested = false;
  bool fullscreenInEffect = false;
  int windowedWidth = 0, windowedHeight = 0;  // remembered when fullscreen goes on
  int minWidth = -1, maxWidth = -1, minHeight = -1, maxHeight = -1;  // 0 or below: no limit
  int cursor = 0;  // the cr_* constant last set
  bool active = true;
  // The user (or the game, by window_set_position) placed or resized the
  // window since the last display reset: the reset does not centre it.
  bool userPlaced = false;
  int pendingWidth = -1, pendingHeight = -1;
  // Where and how large the runner itself last made the window, so that the
  // window system's reports of those changes are not taken for the user's.
  int placedX = INT32_MIN, placedY = INT32_MIN;
  int appliedWidth = -1, appliedHeight = -1;
};
extern MainWindowState g_MainWindow;

// What the window asks of others; null entries do nothing.
struct MainWindowHooks {
  void (*pauseEvent)();  // the window lost the focus to another application
  const char* (*caption)();  // the caption text (UTF-8); null: the header's display name
};
extern MainWindowHooks g_MainWindowHooks;

// Header flag bits the window reads.
constexpr uint32_t WINDOW_FLAG_FULLSCREEN = 0x1;
constexpr uint32_t WINDOW_FLAG_KEEP_ASPECT = 0x10;
constexpr uint32_t WINDOW_FLAG_CURSOR = 0x20;
constexpr uint32_t WINDOW_FLAG_SIZEABLE = 0x40;
constexpr uint32_t WINDOW_FLAG_BORDERLESS = 0x4000;

// Fits a requested client size to a screen: a width above the screen's
// becomes the screen's (with keep-aspect the height shrinks in proportion,
// truncated), then likewise a height above screen height - frame height.
void Window_FitToScreen(int screenWidth, int screenHeight, int frameHeight, bool keepAspect, int* width,
                        int* height);

// Makes the window (SDL's video subsystem is started here); false when no
// window could be made. Sets the caption, icon, size limits and cursor.
bool CreateMainWindow(int width, int height, uint32_t headerFlags, bool showCursor);
void DestroyMainWindow();

// The window procedure's part of the event translator: a size change (one
// that echoes the runner's own resize is swallowed), the focus, and
// Alt+Return while the game options allow it.
void MainWindow_SizeChanged();
void MainWindow_SetActive(bool active);
void MainWindow_ToggleFullscreen();

bool Window_GetFullscreen();
void Window_SetFullscreen(bool on);
int Window_GetClientWidth();
int Window_GetClientHeight();
int Window_GetX();
int Window_GetY();
void Window_SetPosition(int x, int y);
void Window_SetSize(int width, int height);
void Window_Center();
bool Window_SetMousePosition(int x, int y);
void Window_ApplyCaption();
int Window_GetCursor();
void Window_SetCursor(int constant);
// The cursor table index of a cr_* constant; -1 for a constant outside it.
int Window_CursorIndex(int constant);
// window_set_min_width and the others; the limits take effect at once.
void Window_SetMinWidth(int value);
void Window_SetMaxWidth(int value);
void Window_SetMinHeight(int value);
void Window_SetMaxHeight(int value);
// Sets the window's client size now, remembering it as the runner's own
// change (see appliedWidth).
void Window_ApplySize(int width, int height);
// Places the window's client area now, remembering it as the runner's own.
void Window_Place(int x, int y);
