// Capture devices over SDL2 audio capture. Each device converts what SDL
// captures to 16-bit mono samples at 16000 Hz and keeps them in a ring that
// the recorders read through alcCaptureSamples.
#pragma once
#include <atomic>
#include <cstdint>

#include "audio/device/al_device.h"

class RingBuffer;

constexpr int kCaptureListBytes = 1024;      // the endpoint name list
constexpr int kCapturePacketBytes = 8192;    // 2048 floats of raw packet samples
constexpr int kCaptureOutputSamples = 2048;  // converted samples before they go to the ring

struct ALCdevice_capture_sdl : ALCdevice_struct {
  ~ALCdevice_capture_sdl() override;
  bool CaptureOpen(int frequency, int bufferSamples) override;
  void CaptureClose() override;
  void CaptureStart() override { capturing.store(1, std::memory_order_relaxed); }
  void CaptureStop() override { capturing.store(0, std::memory_order_relaxed); }
  void CaptureRead(void* destination, int samples) override;
  int CaptureAvailable() override;

  // Makes the ring without opening an SDL device (the scripted back end of
  // the tests delivers packets itself).
  void MakeRing(int bufferSamples);
  // Converts one packet of frames in the captured format (captureRate,
  // channelCount, bitsPerSample) and appends it to the ring; a silent packet
  // or one arriving while capturing is off appends silence.
  void DeliverPacket(const void* data, int frames, bool silent);

  RingBuffer* ring = nullptr;
  const char* endpoint = nullptr;  // the name SDL opens, from the name list
  uint32_t sdlDevice = 0;
  bool subsystemUp = false;
  int32_t captureRate = 16000;
  int32_t channelCount = 1;
  int32_t bitsPerSample = 32;
  std::atomic<uint8_t> capturing{0};  // set by the main thread, read by the callback
  alignas(float) uint8_t packet[kCapturePacketBytes] = {};
  int16_t output[kCaptureOutputSamples] = {};
};

// Packs count names (nameAt gives each) into the list: every name followed
// by its NUL, the list ended by an empty name. A name that does not fit in
// what is left logs "out of space for device string %d\n" and ends the list.
void CaptureNames_Pack(char (&list)[kCaptureListBytes], int count, const char* (*nameAt)(int index));

// Opens the device of that name from a name list (the first equal name, byte
// for byte) through make (which gets the position); logs "could not find
// device %s\n" when no name matches.
ALCdevice* CaptureNames_Open(const char* list, const char* name, ALCdevice* (*make)(const char* name, int index));

// The SDL capture back end the runner installs at audio start.
const ALCcaptureBackend* SDLCapture_Backend();
