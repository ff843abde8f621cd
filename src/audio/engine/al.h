// The audio engine's call interface: an OpenAL 1.1-style API (its enumeration
// values are OpenAL 1.1's and those of the OpenAL format extensions) with a
// few calls of its own. The sound front end talks to the engine only through
// these calls; engine records are reached through integer ids and handles.
// Failures never throw: each stores its code in one pending error, read and
// cleared by alGetError.
#pragma once
#include <cstdint>

using ALboolean = char;
using ALchar = char;
using ALint = int32_t;
using ALuint = uint32_t;
using ALsizei = int32_t;
using ALenum = int32_t;
using ALfloat = float;
using ALvoid = void;
using ALCboolean = char;
using ALCchar = char;
using ALCint = int32_t;
using ALCsizei = int32_t;
using ALCenum = int32_t;

struct ALCdevice_struct;
struct ALCcontext_struct;
using ALCdevice = ALCdevice_struct;
using ALCcontext = ALCcontext_struct;

// Error codes.
constexpr ALenum AL_NO_ERROR = 0;
constexpr ALenum AL_INVALID_NAME = 0xA001;
constexpr ALenum AL_INVALID_ENUM = 0xA002;
constexpr ALenum AL_INVALID_VALUE = 0xA003;

// Sample formats: 8-bit unsigned (silence 128), 16-bit signed little-endian,
// 32-bit float, 64-bit double; samples of one frame interleaved.
constexpr ALenum AL_FORMAT_MONO8 = 0x1100;
constexpr ALenum AL_FORMAT_MONO16 = 0x1101;
constexpr ALenum AL_FORMAT_STEREO8 = 0x1102;
constexpr ALenum AL_FORMAT_STEREO16 = 0x1103;
constexpr ALenum AL_FORMAT_QUAD8 = 0x1204;
constexpr ALenum AL_FORMAT_QUAD16 = 0x1205;
constexpr ALenum AL_FORMAT_QUAD32 = 0x1206;
constexpr ALenum AL_FORMAT_51CHN8 = 0x120A;
constexpr ALenum AL_FORMAT_51CHN16 = 0x120B;
constexpr ALenum AL_FORMAT_51CHN32 = 0x120C;
constexpr ALenum AL_FORMAT_61CHN8 = 0x120D;
constexpr ALenum AL_FORMAT_61CHN16 = 0x120E;
constexpr ALenum AL_FORMAT_61CHN32 = 0x120F;
constexpr ALenum AL_FORMAT_71CHN8 = 0x1210;
constexpr ALenum AL_FORMAT_71CHN16 = 0x1211;
constexpr ALenum AL_FORMAT_71CHN32 = 0x1212;
constexpr ALenum AL_FORMAT_QUAD8_LOKI = 0x10004;
constexpr ALenum AL_FORMAT_QUAD16_LOKI = 0x10005;
constexpr ALenum AL_FORMAT_MONO_FLOAT32 = 0x10010;
constexpr ALenum AL_FORMAT_STEREO_FLOAT32 = 0x10011;
constexpr ALenum AL_FORMAT_MONO_DOUBLE_EXT = 0x10012;
constexpr ALenum AL_FORMAT_STEREO_DOUBLE_EXT = 0x10013;

// Buffer parameters.
constexpr ALenum AL_FREQUENCY = 0x2001;
constexpr ALenum AL_BITS = 0x2002;
constexpr ALenum AL_CHANNELS = 0x2003;
constexpr ALenum AL_SIZE = 0x2004;

// Source and listener parameters.
constexpr ALenum AL_SOURCE_RELATIVE = 0x202;
constexpr ALenum AL_CONE_INNER_ANGLE = 0x1001;
constexpr ALenum AL_CONE_OUTER_ANGLE = 0x1002;
constexpr ALenum AL_PITCH = 0x1003;
constexpr ALenum AL_POSITION = 0x1004;
constexpr ALenum AL_DIRECTION = 0x1005;
constexpr ALenum AL_VELOCITY = 0x1006;
constexpr ALenum AL_LOOPING = 0x1007;
constexpr ALenum AL_BUFFER = 0x1009;
constexpr ALenum AL_GAIN = 0x100A;
constexpr ALenum AL_MIN_GAIN = 0x100D;
constexpr ALenum AL_MAX_GAIN = 0x100E;
constexpr ALenum AL_ORIENTATION = 0x100F;
constexpr ALenum AL_SOURCE_STATE = 0x1010;
constexpr ALenum AL_BUFFERS_QUEUED = 0x1015;
constexpr ALenum AL_BUFFERS_PROCESSED = 0x1016;
constexpr ALenum AL_REFERENCE_DISTANCE = 0x1020;
constexpr ALenum AL_ROLLOFF_FACTOR = 0x1021;
constexpr ALenum AL_CONE_OUTER_GAIN = 0x1022;
constexpr ALenum AL_MAX_DISTANCE = 0x1023;
constexpr ALenum AL_SEC_OFFSET = 0x1024;
constexpr ALenum AL_SAMPLE_OFFSET = 0x1025;
constexpr ALenum AL_BYTE_OFFSET = 0x1026;
constexpr ALenum AL_SOURCE_TYPE = 0x1027;
constexpr ALenum AL_DOPPLER_SCALE = 0xC000;  // the engine's own: 0 to 1
constexpr ALenum AL_DISTANCE_MODEL = 0xD000;

// Source states and types.
constexpr ALint AL_INITIAL = 0x1011;
constexpr ALint AL_PLAYING = 0x1012;
constexpr ALint AL_PAUSED = 0x1013;
constexpr ALint AL_STOPPED = 0x1014;
constexpr ALint AL_UNDETERMINED = 0x1030;

// Distance models.
constexpr ALenum AL_NONE = 0;
constexpr ALenum AL_INVERSE_DISTANCE = 0xD001;
constexpr ALenum AL_INVERSE_DISTANCE_CLAMPED = 0xD002;
constexpr ALenum AL_LINEAR_DISTANCE = 0xD003;
constexpr ALenum AL_LINEAR_DISTANCE_CLAMPED = 0xD004;
constexpr ALenum AL_EXPONENT_DISTANCE = 0xD005;
constexpr ALenum AL_EXPONENT_DISTANCE_CLAMPED = 0xD006;

// Device queries.
constexpr ALCenum ALC_CAPTURE_DEVICE_SPECIFIER = 0x310;
constexpr ALCenum ALC_CAPTURE_SAMPLES = 0x312;
constexpr ALCenum ALC_DEVICE_SPECIFIER = 0x1005;

// Buffers. All but alGetError and the format helpers work on the current
// context under its lock, and do nothing while no context is current.
void alGenBuffers(ALsizei count, ALuint* ids);
void alDeleteBuffers(ALsizei count, const ALuint* ids);
void alBufferData(ALuint id, ALenum format, const ALvoid* data, ALsizei sizeBytes, ALsizei frequency);
void alBufferOwnData(ALuint id);
void alBufferSetName(ALuint id, const char* name);
void alGetBufferi(ALuint id, ALenum parameter, ALint* value);
ALboolean alIsBuffer(ALuint id);
ALenum alGetError();
int ALu_FormatSampleBytes(ALenum format);
int ALu_FormatChannels(ALenum format);

// Context.
ALCcontext* alcCreateContext(ALCdevice* device, const ALCint* attributes);
void alcDestroyContext(ALCcontext* context);
ALCdevice* alcGetContextsDevice(ALCcontext* context);
ALCboolean alcMakeContextCurrent(ALCcontext* context);
ALCcontext* alcGetCurrentContext();
void alSetPlayMask(ALint mask);
void alDistanceModel(ALenum model);

// Listener.
void alListener3f(ALenum parameter, ALfloat x, ALfloat y, ALfloat z);
void alListenerf(ALenum parameter, ALfloat value);
void alListenerfv(ALenum parameter, const ALfloat* values);

// Sources.
void alGenSources(ALsizei count, ALuint* ids);
void alDeleteSources(ALsizei count, const ALuint* ids);
void alSourcef(ALuint id, ALenum parameter, ALfloat value);
void alSource3f(ALuint id, ALenum parameter, ALfloat x, ALfloat y, ALfloat z);
void alSourcei(ALuint id, ALenum parameter, ALint value);
void alGetSourcef(ALuint id, ALenum parameter, ALfloat* value);
void alGetSourcei(ALuint id, ALenum parameter, ALint* value);
void alSourcePlay(ALuint id);
void alSourcePause(ALuint id);
void alSourceStop(ALuint id);
void alSourceQueueBuffers(ALuint id, ALsizei count, const ALuint* bufferIds);
void alSourceUnqueueBuffers(ALuint id, ALsizei count, ALuint* bufferIds);
void alSourceSetMask(ALuint id, ALint mask);

// Mixing, called by a device's mixing thread: one block of frames x device
// channels samples in the device format, then the advance by the same frames.
void ALu_Mix(ALCdevice* device, void* output, int frames);
void ALu_AdvanceSources(ALCdevice* device, int frames);
// Makes the engine-wide mix buffer hold at least frames x channels floats, so
// that mixing blocks of up to that size never allocates (audio callbacks).
void ALu_ReserveMixBuffer(int frames, int channels);

// Time. The engine's clock is Timing_Now (microseconds) unless a test
// installs its own; null restores it. The front end stamps each audio tick
// with ALu_SetPlayTimeStamp and seeds the last mix time when it is still 0.
void ALu_SetClock(int64_t (*nowUs)());
int64_t ALu_Now();
void ALu_SetPlayTimeStamp(int64_t timeUs);
int64_t ALu_GetLastMixTime();
void ALu_SetLastMixTime(int64_t timeUs);

// Devices.
ALCdevice* alcOpenDevice(const ALCchar* name);
ALCboolean alcCloseDevice(ALCdevice* device);
ALCint alcDeviceInUse(ALCdevice* device);
ALCdevice* alcCaptureOpenDevice(const ALCchar* name, ALuint frequency, ALCenum format, ALCsizei bufferSize);
ALCboolean alcCaptureCloseDevice(ALCdevice* device);
void alcCaptureStart(ALCdevice* device);
void alcCaptureStop(ALCdevice* device);
void alcCaptureSamples(ALCdevice* device, void* destination, ALCsizei samples);
void alcGetIntegerv(ALCdevice* device, ALCenum parameter, ALCsizei size, ALCint* values);
const ALCchar* alcGetString(ALCdevice* device, ALCenum parameter);
