// CD audio: each operation is a short sequence of media commands to the
// "cdaudio" device, with replies read into one shared 20-character reply
// buffer. Nothing is cached: every call opens the device again and asks for
// the disc. The operations never report media errors: a failing command
// leaves the reply as it was. Main thread only; none looks at -noaudio.
#pragma once
#include <cstdint>
#include <string>

void CD_Init();
int32_t CD_IsPresent();     // 1 or 0
int32_t CD_TrackCount();    // 0 without a disc
int32_t CD_IsPlaying();     // 1 or 0
int32_t CD_IsPaused();      // 1 when paused or stopped
int32_t CD_CurrentTrack();  // 0 without a disc
int32_t CD_Length();        // ms
int32_t CD_TrackLength(int32_t track);  // ms, 0 when invalid
int32_t CD_Position();      // ms from the disc start
int32_t CD_TrackPosition(); // ms within the current track
void CD_Play(int32_t first, int32_t last);
void CD_Stop();
void CD_Pause();
void CD_Resume();
void CD_SetPosition(int32_t ms);
void CD_SetTrackPosition(int32_t ms);
void CD_OpenDoor();
void CD_CloseDoor();
// Sends the text unchanged; the reply text (media errors are not reported).
std::string MCI_Command(const char* text);

// Installs the cd_* and MCI_command handlers into the built-in table.
void CD_InstallBuiltins();
