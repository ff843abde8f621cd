// The sound front end's life cycle: start-up while the game is prepared, the
// audio step of every frame, and shutdown; with the two flags every audio
// operation tests first.
//
// The runner core and the game world sit above this library. What the front
// end needs of them (frame rates, file lookups) comes through
// g_AudioServices; the Ogg streamer, audio groups' loads, emitters, recorders
// and play queues are built in their own files and hook their per-frame
// steps in through g_AudioHooks. Null entries are skipped.
#pragma once
#include <cstdint>
#include <vector>

struct CAudioSound;
struct SAudioVoice;

// -noaudio: set by the command-line parser; nothing else changes it.
void Audio_SetDisabled(bool disabled);
bool Audio_IsDisabled();
// The game options' new-audio-system bit; cleared by Audio_Init with -noaudio.
void Audio_SetNewSystem(bool on);
int32_t Audio_IsNewSystem();  // 1 or 0 (audio_system)
// True when audio is enabled and the new system is on: the test most
// operations begin with.
bool Audio_Active();

struct AudioServices {
  bool (*layerFormat)();        // game data of the layer format: durations use the game timer
  double (*gameTimerFps)();     // GameTimer::GetFPS
  double (*roomSpeed)();        // the current room's speed; 0 or less when there is no room
  // The path a game file is read from (game folder, save area or an
  // allow-listed folder), written into buffer.
  void (*resolveBundlePath)(char* buffer, uint32_t bufferSize, const char* name);
  bool (*bundleFileExists)(const char* name);
  bool (*profilerOn)();
  void (*profilerPush)(int kind, int id);
  void (*profilerPop)();
  // Raises an asynchronous event of the subtype with the map; the map and
  // the buffer are destroyed after the event has run.
  void (*postMapBufferEvent)(int32_t mapId, int32_t bufferId, int32_t subtype);
  // Assigns the runner's whole overlay flags word (audio_debug, audio_sync_group_debug).
  void (*setDebugFlags)(uint32_t flags);
};
extern AudioServices g_AudioServices;

// The Ogg streamer's operations on a voice; installed by the Ogg streamer.
// Until then streamed, compressed and decode-on-load sounds are refused: they
// get no buffer and their plays start nothing. A voice is named by its index
// in the source pool (SAudioVoice::source), which stays below the pool size
// however often audio_channel_num rebuilds the pool; engine source ids do not.
struct AudioOggHooks {
  void (*init)(int streamThreads, int sourceCount);
  void (*shutdown)();
  void (*tick)(std::vector<SAudioVoice*>* voices);
  // -1 when the sound cannot play.
  int32_t (*playSound)(int32_t voice, CAudioSound* sound, bool loop, float startOffset, int32_t mask);
  void (*stop)(int32_t voice);
  void (*pause)(int32_t voice);
  void (*resume)(int32_t voice);
  void (*setPosition)(int32_t voice, float seconds);
  // Sets the sound's length, rate, channels and total frames; false on failure.
  bool (*streamInfo)(CAudioSound* sound);
  // A voice's stream channel's count of finished buffers and start offset;
  // false when the voice has no channel.
  bool (*channelPosition)(int32_t voice, int32_t* finishedBuffers, float* startOffset);
  // A new engine buffer holding the sound's Ogg data decoded, 0 on failure.
  int32_t (*decodeIntoBuffer)(CAudioSound* sound);
};
extern AudioOggHooks g_AudioOggHooks;

// Per-frame steps of the other front-end parts, run by Audio_Tick in its
// order, and their shutdown steps, run by Audio_Shutdown.
struct AudioHooks {
  void (*groupTick)();
  void (*updateListener)();
  void (*updateEmitters)();
  void (*recordersTick)();
  void (*queuesTick)();
  void (*createListener)();
  void (*stopRecorders)();
  // Finds finished segments on a play queue's source when its voice is
  // released (shutdown set when the front end is going away).
  void (*finishQueueBuffers)(SAudioVoice* voice, int32_t soundId, bool shutdown);
  // The legacy sound system's parts of start-up, tick and quit.
  void (*legacyClearWaves)();
  void (*legacyTick)();
  void (*legacyStopMusic)();
};
extern AudioHooks g_AudioHooks;

// Start-up entry (PrepareGame's "Sound_Prepare() \n" step) and the new
// system's start.
void Sound_Start();
void Audio_Init();
bool Audio_StartEngine();
bool Audio_StopEngine();
bool Audio_EngineStarted();

// Once a frame, from the frame loop.
void Sound_Tick();
void Audio_Tick();

// Stops every voice at once (game end).
void Audio_GameEnd();
// Shutdown entry after the main loop, and the new system's part of it.
void Sound_Quit();
void Audio_Shutdown();

// Logs a pending engine error: "OpenAL error: %d (%s)\n", or without a label
// "OpenAL error: %d\n". Reading the error clears it.
void Audio_CheckError(const char* label);

// The sound hardware's master volume (legacy system): 1.0 after Sound_Start;
// it reaches samples at their next play or fade step.
float SoundHardware_GetMasterVolume();
void SoundHardware_SetMasterVolume(float volume);

// Frames a duration in milliseconds lasts at the current frame rate, at least 1.
int32_t Audio_FramesForMs(int32_t milliseconds);
