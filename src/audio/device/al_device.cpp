// The device base, the device-level calls (alc...) and the mixing-thread helper.
#include "audio/device/al_device.h"

#include <atomic>

#include "audio/device/sdl_device.h"
#include "audio/engine/al_internal.h"
#include "base/console.h"
#include "base/mem_alloc.h"
#include "base/thread.h"

namespace {

// Opens, runs and closes audio devices, and gives them the thread on which they mix. alcOpenDevice
// takes a device from the output factory through Open, panning, Start and StartThread, and puts
// the silent device in its place if a step fails. The DeviceThread calls share the device's thread
// pointer, where null means no thread and reads as a stop request. Capture calls go through the
// installed back end to open a device and through the device's own overrides afterwards.
struct ThreadStart {
  ALCdevice* device;
  void (*body)(ALCdevice* device);
};

int32_t runBody(Thread* thread) {
  auto* start = static_cast<ThreadStart*>(thread->UserData());
  start->body(start->device);
  delete start;
  return 0;
}

const ALCcaptureBackend* s_captureBackend = nullptr;
std::atomic<ALCdevice* (*)()> s_outputFactory{&SDLAudio_CreateDevice};

// The list of capture endpoint names when no back end is installed: none,
// ended by the empty name.
constexpr char kNoCaptureNames[2] = {0, 0};

}  // namespace

ALCdevice_struct::ALCdevice_struct() = default;

ALCdevice_struct::~ALCdevice_struct() {
  // A derived type whose thread body uses its own members must join in its own destructor too,
  // since those members are gone by the time this runs. The join comes before MemFree because the
  // thread may still be mixing into the buffer.
  DeviceThread_Join(this);
  MemFree(mixBuffer);
}

bool ALCdevice_struct::Open(const char*) { return true; }
// Only asks the thread to end. It may still be running when Close follows, so a Close override
// must not free what the body uses.
void ALCdevice_struct::StopThread() {
  if (thread != nullptr) thread->RequestStop();
}
bool ALCdevice_struct::CaptureOpen(int, int) { return false; }
void ALCdevice_struct::CaptureRead(void*, int) {}

void DeviceThread_Start(ALCdevice* device, void (*body)(ALCdevice* device)) {
  DeviceThread_Join(device);  // a device may be started again after a stop
  // Stored before Start, since the body polls through this pointer and would take null for a stop
  // request.
  device->thread = new Thread();
  auto* start = new ThreadStart{device, body};
  if (!device->thread->Start(&runBody, start, 1)) {
    g_OutputConsole->Output("Error %d creating audio mixing thread\n", device->thread->LastError());
    // runBody frees the record only when the thread runs, so a failed start frees it here.
    delete start;
  }
}

bool DeviceThread_StopRequested(const ALCdevice* device) {
  return device->thread == nullptr || device->thread->StopRequested();
}

bool DeviceThread_WaitForStop(const ALCdevice* device, uint32_t milliseconds) {
  return device->thread == nullptr || device->thread->WaitForStop(milliseconds);
}

void DeviceThread_Join(ALCdevice* device) {
  if (device->thread == nullptr) return;
  device->thread->Stop();
  delete device->thread;
  // Cleared so that a second join, as from a derived destructor and then the base one, does
  // nothing.
  device->thread = nullptr;
}

void ALc_SetCaptureBackend(const ALCcaptureBackend* backend) { s_captureBackend = backend; }
const ALCcaptureBackend* ALc_GetCaptureBackend() { return s_captureBackend; }

void ALc_SetOutputDeviceFactory(ALCdevice* (*factory)()) {
  s_outputFactory.store(factory != nullptr ? factory : &SDLAudio_CreateDevice);
}

ALCdevice* alcOpenDevice(const ALCchar*) {
  ALCdevice* device = s_outputFactory.load()();
  bool opened = device->Open("null");
  if (!opened) ALu_SetError(AL_INVALID_VALUE);
  // alGetError also clears the error, so it is called first, even when Open failed: the error set
  // above does not stay behind for the caller.
  if (alGetError() == AL_NO_ERROR && opened) {
    ALu_InitPanning(device);
    if (alGetError() == AL_NO_ERROR) {
      device->Start();
      if (alGetError() == AL_NO_ERROR) {
        device->StartThread();
        if (alGetError() == AL_NO_ERROR) return device;
      }
    }
  }
  device->StopThread();
  device->Close();
  delete device;
  // The silent device keeps its defaults: stereo 16-bit at 48000 Hz.
  device = new ALCdevice_null();
  device->Open("null");
  ALu_InitPanning(device);
  device->Start();
  device->StartThread();
  return device;
}

ALCboolean alcCloseDevice(ALCdevice* device) {
  if (device == nullptr) return 0;
  device->StopThread();
  device->Close();
  delete device;  // waits for the mixing thread
  return 1;
}

ALCint alcDeviceInUse(ALCdevice* device) { return device != nullptr ? device->inUse : 0; }

// The SDL back end searches the list its last names call packed, so ask alcGetString for the
// capture names first; until then no name matches and the result is null.
ALCdevice* alcCaptureOpenDevice(const ALCchar* name, ALuint, ALCenum, ALCsizei) {
  if (s_captureBackend == nullptr || s_captureBackend->open == nullptr) return nullptr;
  return s_captureBackend->open(name);
}

ALCboolean alcCaptureCloseDevice(ALCdevice* device) {
  if (device == nullptr) return 0;
  device->CaptureStop();
  device->CaptureClose();
  delete device;  // the record would otherwise be lost: nothing else frees it
  return 1;
}

void alcCaptureStart(ALCdevice* device) {
  if (device != nullptr) device->CaptureStart();
}

void alcCaptureStop(ALCdevice* device) {
  if (device != nullptr) device->CaptureStop();
}

void alcCaptureSamples(ALCdevice* device, void* destination, ALCsizei samples) {
  if (device != nullptr) device->CaptureRead(destination, samples);
}

void alcGetIntegerv(ALCdevice* device, ALCenum parameter, ALCsizei size, ALCint* values) {
  if (parameter != ALC_CAPTURE_SAMPLES) {
    g_OutputConsole->Output("QBOpenAl alcGetIntegerv currently does not support parameter %d\n", parameter);
    return;
  }
  // The count is in samples, not bytes: 640 bytes waiting in the SDL device's ring give 320.
  if (values != nullptr && size > 0) values[0] = device != nullptr ? device->CaptureAvailable() : 0;
}

const ALCchar* alcGetString(ALCdevice* device, ALCenum parameter) {
  switch (parameter) {
    case ALC_CAPTURE_DEVICE_SPECIFIER:
      if (device != nullptr) {
        g_OutputConsole->Output("QBOpenAl alcGetString currently does not support getting the name of a device\n");
        return nullptr;
      }
      if (s_captureBackend != nullptr && s_captureBackend->names != nullptr) return s_captureBackend->names();
      return kNoCaptureNames;
    case ALC_DEVICE_SPECIFIER:
      return device != nullptr ? "QBOpenAL Device" : nullptr;
    default:
      return nullptr;
  }
}
