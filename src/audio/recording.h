// Recorders: game code lists the capture devices, records from one as
// 16-bit mono at 16000 Hz and receives what was captured, once a frame, in a
// byte buffer with the audio recording event (73). Main thread only.
#pragma once
#include <cstdint>

int32_t Audio_GetRecorderCount();
// A ds_map of the device, or -1.
int32_t Audio_GetRecorderInfo(int32_t device);
// The recorder id, or -1.
int32_t Audio_StartRecording(int32_t device);
// 0, or -1 when the recorder is not recording.
int32_t Audio_StopRecording(int32_t recorder);
// Posts the samples of every recorder holding more than 0.1 s.
void Audio_PollRecorders();
// Stops every recorder slot (audio shutdown).
void Audio_StopAllRecorders();

// Installs the recorders' steps of the audio tick and shutdown, and the
// recording built-ins.
void Audio_InstallRecordingHooks();
void Audio_InstallRecordingBuiltins();
