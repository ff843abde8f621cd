// Recorders over the engine's capture devices. The recorder id game code
// sees is the recorder's slot in the table.
#include "audio/recording.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio_main.h"
#include "audio/engine/al.h"
#include "base/console.h"
#include "data/buffer.h"
#include "data/buffer_table.h"
#include "data/ds_ids.h"
#include "vm/arg_readers.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace {

// Captures sound from input devices and hands it to game code in byte buffers.
// Audio_GetRecorderCount refreshes the device list, and the info and start calls take an index
// into it, so the count has to be asked for first. A start opens the device and keeps it in a slot
// of s_recorders, whose number is the id for stopping. From then on the audio tick polls the
// recorders and posts what they gathered, until a stop or the audio shutdown closes the device.
constexpr int32_t kRecordRate = 16000;
// In samples: 32000 at 16000 Hz asks the device to hold 2 seconds between polls.
constexpr int32_t kRecordBufferSamples = 32000;
constexpr int32_t kAudioRecordingEvent = 73;
constexpr int32_t kBufferFast = 3;
const char* const kNoText = nullptr;

struct Recorder {
  int32_t sampleRate = kRecordRate;
  ALCenum format = AL_FORMAT_MONO16;
  std::string name;
  bool recording = false;
  ALCdevice* device = nullptr;
};

std::vector<std::string> s_devices;
// A null entry is a free slot. Stopping does not erase the entry, because its position is the
// recorder's id.
std::vector<Recorder*> s_recorders;

// The device name at i as last listed, or none.
const std::string* deviceName(int32_t i) {
  return i >= 0 && size_t(i) < s_devices.size() ? &s_devices[size_t(i)] : nullptr;
}

}  // namespace

int32_t Audio_GetRecorderCount() {
  s_devices.clear();
  const ALCchar* list = alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
  // The names lie end to end, each closed by a zero, with an empty name after the last: "A", 0,
  // "BC", 0, 0 gives two devices. A null list gives none.
  for (const char* name = list; name != nullptr && *name != 0; name += std::strlen(name) + 1) {
    s_devices.emplace_back(name);
  }
  return int32_t(s_devices.size());
}

int32_t Audio_GetRecorderInfo(int32_t i) {
  int32_t count = int32_t(s_devices.size());
  if (i < 0 || i > count) {
    g_OutputConsole->Output("audio_get_recorder_info: device %d not available\n", i);
    return -1;
  }
  const std::string* name = deviceName(i);
  if (name == nullptr) {
    g_OutputConsole->Output("audio_get_recorder_info: device %d no longer attached\n", i);
    return -1;
  }
  return DsMap_CreateFromPairs(5, "name", 0.0, name->c_str(), "index", double(i), kNoText, "data_format", 4.0,
                               kNoText, "sample_rate", double(kRecordRate), kNoText, "channels", 0.0, kNoText);
}

int32_t Audio_StartRecording(int32_t i) {
  if (i < 0 || size_t(i) > s_devices.size()) {
    g_OutputConsole->Output("audio_start_recording: device %d out of range\n", i);
    return -1;
  }
  const std::string* name = deviceName(i);
  if (name == nullptr) {
    g_OutputConsole->Output("audio_start_recording: device %d not available\n", i);
    return -1;
  }
  // Matched by device name and not by index, since a new listing can shift the indexes.
  auto found = std::find_if(s_recorders.begin(), s_recorders.end(),
                            [&](const Recorder* r) { return r != nullptr && r->name == *name; });
  size_t slot;
  if (found == s_recorders.end()) {
    auto empty = std::find(s_recorders.begin(), s_recorders.end(), nullptr);
    // The number is taken before push_back, which can invalidate the iterator. With slots 0 and 2
    // in use and 1 null the new recorder gets 1; with no gap it gets the old size.
    slot = size_t(empty - s_recorders.begin());
    if (empty == s_recorders.end()) s_recorders.push_back(nullptr);
    ALCdevice* device = alcCaptureOpenDevice(name->c_str(), kRecordRate, AL_FORMAT_MONO16, kRecordBufferSamples);
    Audio_CheckError("alcCaptureOpenDevice");
    if (device == nullptr) {
      g_OutputConsole->Output("audio_start_recording : Unable to open recording device '%s'\n", name->c_str());
      return -1;
    }
    auto* recorder = new Recorder();
    recorder->name = *name;
    recorder->device = device;
    s_recorders[slot] = recorder;
  } else {
    slot = size_t(found - s_recorders.begin());
    if ((*found)->recording) {
      g_OutputConsole->Output("audio_start_recording: device %d already recording\n", i);
      return -1;
    }
  }
  Recorder* recorder = s_recorders[slot];
  alcCaptureStart(recorder->device);
  Audio_CheckError("alcCaptureStart");
  recorder->recording = true;
  return int32_t(slot);
}

int32_t Audio_StopRecording(int32_t id) {
  Recorder* recorder = id >= 0 && size_t(id) < s_recorders.size() ? s_recorders[size_t(id)] : nullptr;
  if (recorder == nullptr || !recorder->recording) {
    g_OutputConsole->Output("audio_stop_recording : recorder %d is not currently recording\n", id);
    return -1;
  }
  // Nothing is read out here: samples captured since the last poll go with the device.
  alcCaptureStop(recorder->device);
  alcCaptureCloseDevice(recorder->device);
  delete recorder;
  s_recorders[size_t(id)] = nullptr;
  return 0;
}

void Audio_PollRecorders() {
  for (size_t i = 0; i < s_recorders.size(); ++i) {
    Recorder* recorder = s_recorders[i];
    if (recorder == nullptr || !recorder->recording) continue;
    // Starts at -1 so that a query that writes nothing falls under the limit below.
    ALCint samples = -1;
    alcGetIntegerv(recorder->device, ALC_CAPTURE_SAMPLES, 1, &samples);
    // At 16000 Hz the limit is 1600 samples: 1600 stay in the device for a later tick, while 1601
    // are fetched as 3202 bytes.
    if (double(samples) / recorder->sampleRate <= 0.1) continue;
    int32_t bytes = 2 * samples;
    int32_t bufferId = Buffer_Create(bytes, kBufferFast, 0);
    IBuffer* buffer = Buffer_Get(bufferId);
    if (buffer == nullptr) continue;
    alcCaptureSamples(recorder->device, buffer->m_pData, samples);
    buffer->m_UsedSize = std::min(bytes, buffer->m_Size);
    int32_t map = DsMap_CreateFromPairs(3, "buffer_id", double(bufferId), kNoText, "channel_index", double(i),
                                        kNoText, "data_len", double(bytes), kNoText);
    // Without a poster nobody would learn the ids of the map and the buffer, so both are freed
    // here.
    if (g_AudioServices.postMapBufferEvent != nullptr) {
      g_AudioServices.postMapBufferEvent(map, bufferId, kAudioRecordingEvent);
    } else {
      DsMap_Destroy(map);
      Buffer_Delete(bufferId);
    }
  }
}

void Audio_StopAllRecorders() {
  for (size_t i = 0; i < s_recorders.size(); ++i) Audio_StopRecording(int32_t(i));
  // The stops come first because they close the devices and free the recorders, which the table
  // holds as plain pointers. After the clear, ids start at 0 again.
  s_recorders.clear();
}

void Audio_InstallRecordingHooks() {
  g_AudioHooks.recordersTick = Audio_PollRecorders;
  g_AudioHooks.stopRecorders = Audio_StopAllRecorders;
}

namespace {

#define AUDIO_BUILTIN(name) void name(RValue* result, CInstance*, CInstance*, int argc, RValue* args)

AUDIO_BUILTIN(audio_get_recorder_count) {
  (void)argc;
  (void)args;
  if (Audio_IsDisabled()) return;
  RValue_SetReal(result, Audio_GetRecorderCount());
}

// The operation is a template argument, so each instance is a plain function with the handler's
// signature and needs no state to know what to call.
template <int32_t (*Operation)(int32_t)>
AUDIO_BUILTIN(recorderCall) {
  (void)argc;
  if (Audio_IsDisabled()) return;
  RValue_SetReal(result, Operation(Arg_GetInt32(args, 0)));
}

// The table of recorders is empty with audio disabled: this one answers.
AUDIO_BUILTIN(audio_stop_recording) {
  (void)argc;
  RValue_SetReal(result, Audio_StopRecording(Arg_GetInt32(args, 0)));
}

}  // namespace

void Audio_InstallRecordingBuiltins() {
  Function_ReplaceHandler("audio_get_recorder_count", audio_get_recorder_count);
  Function_ReplaceHandler("audio_get_recorder_info", recorderCall<Audio_GetRecorderInfo>);
  Function_ReplaceHandler("audio_start_recording", recorderCall<Audio_StartRecording>);
  Function_ReplaceHandler("audio_stop_recording", audio_stop_recording);
}
