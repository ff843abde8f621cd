// Top-most message boxes of the foundation: ShowFatalMessage and the
// out-of-memory box. The default back end shows an SDL message box when a
// display is there and writes to standard error otherwise; tests and the
// platform layer may install their own.
#pragma once

// Shows `text` (UTF-8) with `caption` and an OK button; returns when closed.
using MessageBoxBackend = void (*)(const char* text, const char* caption);
// Null restores the default back end.
void MessageBox_SetBackend(MessageBoxBackend backend);
// Called before every box, so the renderer can leave exclusive modes; none yet.
void MessageBox_SetBeforeDialogHook(void (*hook)());
MessageBoxBackend MessageBox_GetBackend();
void (*MessageBox_GetBeforeDialogHook())();
// The caption of ShowFatalMessage: the game's display name (UTF-8, copied).
void MessageBox_SetCaption(const char* displayName);

void MessageBox_ShowTopMost(const char* text, const char* caption);
// A top-most box with `text` (UTF-8), the display name as caption and an OK
// button; on standard error instead when headless. Returns 1 (OK).
int ShowFatalMessage(const char* text);
