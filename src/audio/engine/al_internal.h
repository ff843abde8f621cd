// Records of the audio engine, shared by its files and its tests. The front
// end never sees these: it holds ids and handles only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "audio/engine/al.h"
#include "base/mutex.h"

struct ALsource;

struct ALbuffer {
  ALbuffer* next = nullptr;  // the context's buffer list, in insertion order
  ALbuffer* previous = nullptr;
  // The buffer's place in the queue of the one source that queued it.
  ALbuffer* queueNext = nullptr;
  ALbuffer* queuePrevious = nullptr;
  ALsource* queuedOn = nullptr;  // that source, or none
  const void* data = nullptr;    // first frame; owned only with kOwnsData
  int32_t size = 0;              // bytes
  ALenum format = 0;
  int32_t frequency = 0;         // frames per second, above 0 once filled
  ALenum storedFormat = 0;
  int32_t storedSize = 0;
  int32_t frameBytes = 0;        // sample bytes x channels
  uint32_t loopStart = 0;        // frame a looping source restarts at; always 0
  uint32_t frameCount = 0;       // size / frame bytes
  int32_t inUse = 0;             // attachments plus queue memberships
  int32_t flags = 0;             // bit 0: owns data
  ALuint id = 0;
  std::string name = "test";     // label for the debug overlay
};

constexpr int32_t kOwnsData = 1;

struct ALlistener {
  float position[3] = {0, 0, 0};
  float velocity[3] = {0, 0, 0};
  float up[3] = {0, 1, 0};
  float at[3] = {0, 0, -1};
  float gain = 1.0f;
  // The last valid orthonormal basis made from at and up: at and up
  // normalised, right = normalised at x up. A degenerate orientation (zero or
  // parallel vectors) keeps the previous basis instead of producing NaN gains.
  float basisAt[3] = {0, 0, -1};
  float basisUp[3] = {0, 1, 0};
  float basisRight[3] = {1, 0, 0};
};

struct ALsource {
  ALsource* next = nullptr;  // the context's source list, or the free list
  ALsource* previous = nullptr;
  ALbuffer* queueHead = nullptr;
  ALbuffer* queueTail = nullptr;
  int32_t buffersQueued = 0;
  int32_t buffersProcessed = 0;
  int32_t mask = 1;
  ALuint id = 0;
  ALint state = AL_INITIAL;
  float speakerGains[9] = {};  // by output slot, set before each mix
  float effectivePitch = 1.0f; // pitch with the doppler shift, set before each mix
  int64_t playTimeStamp = 0;   // microseconds, when last started
  int32_t framesMixedInBlock = 0;
  float pitch = 1.0f;
  float gain = 1.0f;
  float coneOuterGain = 0.0f;
  float minGain = 0.0f;
  float maxGain = 1.0f;
  float coneInnerAngle = 360.0f;
  float coneOuterAngle = 360.0f;
  float referenceDistance = 1.0f;
  float maxDistance = 3.402823466e38f;
  float rolloffFactor = 1.0f;
  float position[3] = {0, 0, 0};
  float velocity[3] = {0, 0, 0};
  float direction[3] = {0, 0, 0};
  uint8_t sourceRelative = 0;
  uint8_t looping = 0;
  ALenum distanceModel = AL_INVERSE_DISTANCE_CLAMPED;  // only reported back
  uint32_t playPosition = 0;  // whole frames into the current buffer
  uint32_t positionFraction = 0;  // 0-16383, in 1/16384 frame
  float dopplerScale = 1.0f;
  ALbuffer* currentBuffer = nullptr;
  // The buffer set with AL_BUFFER (counted in its in-use count); the current
  // buffer is this one or one of the queue.
  ALbuffer* attachedBuffer = nullptr;
  ALint sourceType = AL_UNDETERMINED;
  bool inSourceList = false;   // false while parked on the free list
  bool pitchFresh = false;     // effective pitch computed by this block's mix
};

struct ALCcontext_struct {
  ALCcontext_struct();
  ~ALCcontext_struct();
  ALCcontext_struct(const ALCcontext_struct&) = delete;
  ALCcontext_struct& operator=(const ALCcontext_struct&) = delete;

  ALenum distanceModel = AL_NONE;
  ALlistener listener;
  float dopplerFactor = 1.0f;
  float dopplerVelocity = 1.0f;
  float speedOfSound = 343.3f;
  int32_t playMask = 1;
  Mutex lock{"ALContext"};
  ALsource* sourceHead = nullptr;
  ALsource* sourceTail = nullptr;
  ALuint nextSourceId = 1;
  ALsource* freeSources = nullptr;
  // Sources of the source list in AL_PLAYING: the mixer's walks stop once
  // they have met them all. Kept by ALu_SetSourceState.
  int32_t playingSources = 0;
  ALbuffer* bufferHead = nullptr;
  ALbuffer* bufferTail = nullptr;
  ALuint nextBufferId = 1;
  ALCdevice* device = nullptr;
  // Id lookup: slot id holds the record with that id (ids are never reused).
  std::vector<ALsource*> sourcesById;
  std::vector<ALbuffer*> buffersById;

  ALsource* FindSource(ALuint id) const;  // a source of the source list, or none
  ALbuffer* FindBuffer(ALuint id) const;
};

// Every change of a source's state goes through here, which keeps the
// context's count of playing sources.
inline void ALu_SetSourceState(ALCcontext_struct* context, ALsource* s, ALint state) {
  context->playingSources += int32_t(state == AL_PLAYING) - int32_t(s->state == AL_PLAYING);
  s->state = state;
}

// Holds the current context's lock for one engine call. get() is none when no
// context is current. Taking the current pointer and its lock happen under
// one engine-wide lock, so alcDestroyContext cannot free a context that a
// call or a mix is about to use.
class ContextLock {
 public:
  ContextLock();
  ~ContextLock();
  ContextLock(const ContextLock&) = delete;
  ContextLock& operator=(const ContextLock&) = delete;
  ALCcontext_struct* get() const { return m_context; }

 private:
  ALCcontext_struct* m_context;
};

void ALu_SetError(ALenum error);
// Stores a vector parameter; a target of none (a parameter the call does not
// take) sets AL_INVALID_ENUM.
void ALu_SetVector(float* target, float x, float y, float z);
int64_t ALu_GetPlayTimeStamp();

// Spatialiser (mono buffers) and panner (others): fill the source's speaker
// gains by output slot and its effective pitch.
void ALu_SpatializeSource(ALsource* source, ALCcontext_struct* context, ALCdevice* device);
void ALu_PanSource(ALsource* source, ALCcontext_struct* context, ALCdevice* device);
// The pitch with the doppler shift of a mono source (the plain pitch when
// doppler is off).
float ALu_DopplerPitch(const ALsource* source, const ALCcontext_struct* context);
// Direction index 0-511 of a horizontal vector (x right, z backwards).
int ALu_DirectionIndex(float x, float z);
// Angle in radians of a direction index.
double ALu_LUTPosToAngle(int pos);
// Source frames per output frame in 1/16384, for a buffer rate, a pitch and a
// device rate; 0 for a NaN or negative product, limited above.
int64_t ALu_Step(int32_t bufferFrequency, float pitch, int32_t deviceFrequency);

// Counting a buffer's holders: a source's attachment and each queue membership.
void ALu_DetachAll(ALsource* source);
