// Top-most message boxes of the foundation: ShowFatalMessage and the
// out-of-memory box. The runner's start-up installs the SDL box
// (MessageBox_SdlBackend) as the default back end; tests and the platform
// layer may put their own in front of it. With no back end installed the
// text goes to standard error.
#pragma once

// Shows `text` (UTF-8) with `caption` and an OK button; returns when closed.
using MessageBoxBackend = void (*)(const char* text, const char* caption);
// Null restores the default back end.
void MessageBox_SetBackend(MessageBoxBackend backend);
// What MessageBox_SetBackend(nullptr) restores (null: standard error).
void MessageBox_SetDefaultBackend(MessageBoxBackend backend);
MessageBoxBackend MessageBox_GetDefaultBackend();
// Called before every box, so the renderer can leave exclusive modes; none yet.
void MessageBox_SetBeforeDialogHook(void (*hook)());
// The back end a box goes to now: the one set, else the default.
MessageBoxBackend MessageBox_GetBackend();
void (*MessageBox_GetBeforeDialogHook())();
// The caption of ShowFatalMessage: the game's display name (UTF-8, copied).
void MessageBox_SetCaption(const char* displayName);

void MessageBox_ShowTopMost(const char* text, const char* caption);
// A top-most box with `text` (UTF-8), the display name as caption and an OK
// button; on standard error instead when headless. Returns 1 (OK).
int ShowFatalMessage(const char* text);

// "caption: text" and a line end on standard error.
void MessageBox_WriteToStandardError(const char* text, const char* caption);
// An SDL message box when a display is there, standard error otherwise (or
// when SDL cannot show the box).
void MessageBox_SdlBackend(const char* text, const char* caption);
