// Output and capture devices of the audio engine. Every kind derives from
// ALCdevice_struct and overrides only the operations it has; the base
// versions do nothing, so a bare ALCdevice_struct is a threadless device that
// tests drive by calling ALu_Mix and ALu_AdvanceSources themselves.
#pragma once
#include <cstdint>

#include "audio/engine/al.h"

class Thread;

constexpr int kPanDirections = 512;  // direction index 0 ahead, 128 right, 256 behind, 384 left
constexpr int kMaxSpeakerGains = 9;

struct ALCdevice_struct {
  ALCdevice_struct();
  virtual ~ALCdevice_struct();
  ALCdevice_struct(const ALCdevice_struct&) = delete;
  ALCdevice_struct& operator=(const ALCdevice_struct&) = delete;

  // Open returns false when the device cannot play; alcOpenDevice then falls
  // back to the silent device.
  virtual bool Open(const char* name);
  virtual void Close() {}
  virtual void Start() {}
  virtual void StartThread() {}
  virtual void StopThread();
  virtual bool CaptureOpen(int frequency, int bufferSamples);
  virtual void CaptureClose() {}
  virtual void CaptureStart() {}
  virtual void CaptureStop() {}
  virtual void CaptureRead(void* destination, int samples);
  virtual int CaptureAvailable() { return 0; }

  int32_t inUse = 0;                    // the front end refuses to close while not 0
  ALenum format = AL_FORMAT_STEREO16;   // output format
  int32_t frequency = 48000;            // output frames per second
  int32_t updateSize = 1600;            // frames per block of the silent device
  int32_t numUpdates = 1;
  int32_t mask = 1;                     // a source is mixed when its mask AND this is not 0
  int32_t speakerCount = 2;
  // Speakers in ascending order of angle: the channel each one is (0 front-left,
  // 1 front-right, 2 front-center, 3 low-frequency, 4 back-left, 5 back-right,
  // 6 back-center, 7 side-left, 8 side-right) and the interleaved output slot
  // that channel occupies in this device's frames. Speaker gains are kept by slot.
  int32_t speakerChannel[kMaxSpeakerGains] = {};
  int32_t speakerSlot[kMaxSpeakerGains] = {};
  float panning[kPanDirections][kMaxSpeakerGains] = {};  // gain per direction and channel

  Thread* thread = nullptr;        // the mixing thread, owned
  void* mixBuffer = nullptr;       // the silent device's scratch block, owned (MemAlloc)
};

// Sets the device's speakers for its format and fills its panning table.
void ALu_InitPanning(ALCdevice* device);

// The silent device: mixes in real time from the clock and throws the
// samples away, so that sources advance, end and report as with sound.
struct ALCdevice_null : ALCdevice_struct {
  ~ALCdevice_null() override;
  void StartThread() override;
};

// Capture devices are opened by a back end installed at start-up; with none
// installed there are no capture devices.
struct ALCcaptureBackend {
  // A new capture device for the endpoint of that name, or none.
  ALCdevice* (*open)(const char* name);
  // The endpoint names one after another, each ended by a NUL, the list ended
  // by an empty name.
  const char* (*names)();
};
void ALc_SetCaptureBackend(const ALCcaptureBackend* backend);
const ALCcaptureBackend* ALc_GetCaptureBackend();

// Makes the output device that alcOpenDevice tries first (the SDL device by
// default); tests install their own to exercise the fallback.
void ALc_SetOutputDeviceFactory(ALCdevice* (*factory)());

// The mixing threads of the device kinds: Start runs body on a new thread at
// normal priority (after joining an earlier one); the body polls
// StopRequested or sleeps in WaitForStop; Join stops and frees the thread.
void DeviceThread_Start(ALCdevice* device, void (*body)(ALCdevice* device));
bool DeviceThread_StopRequested(const ALCdevice* device);
// Sleeps up to milliseconds, or until a stop is requested; true when one is.
bool DeviceThread_WaitForStop(const ALCdevice* device, uint32_t milliseconds);
void DeviceThread_Join(ALCdevice* device);
