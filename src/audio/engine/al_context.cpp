// The context (listener, sources, buffers, distance model and lock), the
// current-context pointer, the pending error and the engine's clock.
#include <atomic>
#include <cmath>
#include <mutex>

#include "audio/device/al_device.h"
#include "audio/engine/al_internal.h"
#include "base/mem_alloc.h"
#include "base/timing.h"

namespace {

// Engine calls construct a ContextLock, which reads the current pointer under the engine lock and
// keeps that context locked until the call returns, so listener and distance model changes cannot
// fall in the middle of a mix. alcDestroyContext uses the same engine lock to retire a context
// before freeing it. The pending error and the clock values are atomics outside these locks and
// work with no context current. Listener setters pass through shared helpers that expect the lock
// to be held already.
std::atomic<ALenum> s_pendingError{AL_NO_ERROR};
// Atomic because alcGetCurrentContext reads it without the engine lock.
std::atomic<ALCcontext_struct*> s_current{nullptr};
// Taken to read the current pointer and lock that context; never taken while
// holding a context lock, so the order is always engine lock, then context.
std::mutex s_engineLock;

// Never null, as ALu_SetClock turns null into Timing_Now; ALu_Now can therefore call it unchecked.
std::atomic<int64_t (*)()> s_clock{&Timing_Now};
std::atomic<int64_t> s_playTimeStamp{0};
// While this is 0 the mixer starts new sources at the beginning of the block instead of computing
// an offset.
std::atomic<int64_t> s_lastMixTime{0};

bool finite3(const float* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Rebuilds the listener basis from at and up; keeps the previous basis when
// either vector is zero or not finite, or when they are parallel.
void updateBasis(ALlistener& l) {
  if (!finite3(l.at) || !finite3(l.up)) return;
  // Summed in double because squares of large floats overflow: 1e30 squared is 1e60, beyond a
  // float but within a double.
  double la = std::sqrt(double(l.at[0]) * l.at[0] + double(l.at[1]) * l.at[1] + double(l.at[2]) * l.at[2]);
  double lu = std::sqrt(double(l.up[0]) * l.up[0] + double(l.up[1]) * l.up[1] + double(l.up[2]) * l.up[2]);
  if (!(la > 0) || !(lu > 0)) return;
  float at[3], up[3];
  for (int i = 0; i < 3; ++i) {
    at[i] = float(l.at[i] / la);
    up[i] = float(l.up[i] / lu);
  }
  // Cross product at x up. The default at (0, 0, -1) and up (0, 1, 0) give right (1, 0, 0).
  float right[3] = {at[1] * up[2] - at[2] * up[1], at[2] * up[0] - at[0] * up[2], at[0] * up[1] - at[1] * up[0]};
  double lr = std::sqrt(double(right[0]) * right[0] + double(right[1]) * right[1] + double(right[2]) * right[2]);
  // Both inputs have unit length, so lr is the sine of the angle between them, near 0 when they
  // are almost parallel. Nothing in the basis has been written yet, so returning here keeps the
  // old one whole.
  if (!(lr > 1e-6)) return;
  for (int i = 0; i < 3; ++i) {
    l.basisAt[i] = at[i];
    l.basisUp[i] = up[i];
    l.basisRight[i] = float(right[i] / lr);
  }
}

}  // namespace

// A later error replaces one that has not been read yet.
void ALu_SetError(ALenum error) { s_pendingError.store(error, std::memory_order_relaxed); }

void ALu_SetVector(float* target, float x, float y, float z) {
  if (target == nullptr) {
    ALu_SetError(AL_INVALID_ENUM);
    return;
  }
  target[0] = x;
  target[1] = y;
  target[2] = z;
}

// Reads and clears in one atomic step, so an error stored by another thread at that moment is not
// lost.
ALenum alGetError() { return s_pendingError.exchange(AL_NO_ERROR, std::memory_order_relaxed); }

void ALu_SetClock(int64_t (*nowUs)()) { s_clock.store(nowUs != nullptr ? nowUs : &Timing_Now); }
int64_t ALu_Now() { return s_clock.load()(); }
void ALu_SetPlayTimeStamp(int64_t timeUs) { s_playTimeStamp.store(timeUs); }
int64_t ALu_GetPlayTimeStamp() { return s_playTimeStamp.load(); }
int64_t ALu_GetLastMixTime() { return s_lastMixTime.load(); }
void ALu_SetLastMixTime(int64_t timeUs) { s_lastMixTime.store(timeUs); }

// The engine lock is held until the context lock is taken, which leaves no gap for
// alcDestroyContext. Code already holding a ContextLock must not create another, as that would
// take the two locks in reverse order.
ContextLock::ContextLock() {
  std::lock_guard<std::mutex> guard(s_engineLock);
  m_context = s_current.load();
  if (m_context != nullptr) m_context->lock.Lock();
}

ContextLock::~ContextLock() {
  // Unlocks the context taken at construction, even if another one has become current since.
  if (m_context != nullptr) m_context->lock.Unlock();
}

ALCcontext_struct::ALCcontext_struct() {
  sourcesById.push_back(nullptr);  // id 0 names nothing
  buffersById.push_back(nullptr);
}

ALCcontext_struct::~ALCcontext_struct() {
  // Sources first: detaching lowers the buffers' counts before they go.
  for (ALsource* list : {sourceHead, freeSources}) {
    for (ALsource* s = list; s != nullptr;) {
      ALsource* next = s->next;
      delete s;
      s = next;
    }
  }
  for (ALbuffer* b = bufferHead; b != nullptr;) {
    ALbuffer* next = b->next;
    // The in-use count needs no check here, unlike in alDeleteBuffers, because the sources are
    // already gone.
    if (b->flags & kOwnsData) MemFree(const_cast<void*>(b->data));
    delete b;
    b = next;
  }
}

ALsource* ALCcontext_struct::FindSource(ALuint id) const {
  if (id == 0 || id >= sourcesById.size()) return nullptr;
  ALsource* s = sourcesById[id];
  // A record parked on the free list counts as no source, even if its slot still points to it.
  return (s != nullptr && s->inSourceList) ? s : nullptr;
}

ALbuffer* ALCcontext_struct::FindBuffer(ALuint id) const {
  if (id == 0 || id >= buffersById.size()) return nullptr;
  return buffersById[id];
}

// The attributes are ignored, and the new context is not used by engine calls until
// alcMakeContextCurrent.
ALCcontext* alcCreateContext(ALCdevice* device, const ALCint*) {
  auto* context = new ALCcontext_struct();
  context->device = device;
  return context;
}

void alcDestroyContext(ALCcontext* context) {
  if (context == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(s_engineLock);
    ALCcontext_struct* expected = context;
    // Clears the pointer only if it names this context, so destroying another one leaves the
    // current one in place. The copy is needed because a failed exchange overwrites its expected
    // value.
    s_current.compare_exchange_strong(expected, nullptr);
    // Wait for a call or a mix that took the context before it stopped being
    // current.
    context->lock.Lock();
    context->lock.Unlock();
  }
  // Runs after the engine lock is released, so freeing the records does not hold up calls on other
  // contexts.
  delete context;
}

ALCdevice* alcGetContextsDevice(ALCcontext* context) { return context != nullptr ? context->device : nullptr; }

ALCboolean alcMakeContextCurrent(ALCcontext* context) {
  std::lock_guard<std::mutex> guard(s_engineLock);
  // Null is accepted and leaves no context current. A call already running finishes on the context
  // it locked.
  s_current.store(context);
  return 1;
}

ALCcontext* alcGetCurrentContext() { return s_current.load(); }

void alSetPlayMask(ALint mask) {
  ContextLock lock;
  if (lock.get() != nullptr) lock.get()->playMask = mask;
}

void alDistanceModel(ALenum model) {
  ContextLock lock;
  if (lock.get() == nullptr) return;
  // The six models have consecutive values from 0xD001 to 0xD006; AL_NONE is 0 and needs its own
  // test.
  if (model != AL_NONE && (model < AL_INVERSE_DISTANCE || model > AL_EXPONENT_DISTANCE_CLAMPED)) {
    ALu_SetError(AL_INVALID_VALUE);
    return;
  }
  lock.get()->distanceModel = model;
}

namespace {

void listener3f(ALCcontext_struct* context, ALenum parameter, float x, float y, float z) {
  ALlistener& l = context->listener;
  ALu_SetVector(parameter == AL_POSITION ? l.position : parameter == AL_VELOCITY ? l.velocity : nullptr, x, y, z);
}

void listenerf(ALCcontext_struct* context, ALenum parameter, float value) {
  if (parameter != AL_GAIN) {
    ALu_SetError(AL_INVALID_ENUM);
    return;
  }
  // NaN is refused like a negative gain: it would silence the whole mix.
  if (!(value >= 0.0f)) {
    ALu_SetError(AL_INVALID_VALUE);
    return;
  }
  context->listener.gain = value;
}

}  // namespace

void alListener3f(ALenum parameter, ALfloat x, ALfloat y, ALfloat z) {
  ContextLock lock;
  if (lock.get() != nullptr) listener3f(lock.get(), parameter, x, y, z);
}

void alListenerf(ALenum parameter, ALfloat value) {
  ContextLock lock;
  if (lock.get() != nullptr) listenerf(lock.get(), parameter, value);
}

// Reads three floats for a position or velocity, one for the gain and six for the orientation, so
// the array must be at least that long.
void alListenerfv(ALenum parameter, const ALfloat* values) {
  ContextLock lock;
  ALCcontext_struct* context = lock.get();
  if (context == nullptr) return;
  if (values == nullptr) {
    ALu_SetError(AL_INVALID_VALUE);
    return;
  }
  switch (parameter) {
    case AL_POSITION:
    case AL_VELOCITY:
      listener3f(context, parameter, values[0], values[1], values[2]);
      break;
    case AL_GAIN:
      listenerf(context, parameter, values[0]);
      break;
    case AL_ORIENTATION: {
      ALlistener& l = context->listener;
      for (int i = 0; i < 3; ++i) {
        l.at[i] = values[i];
        l.up[i] = values[3 + i];
      }
      // Called once both vectors are stored; earlier, it would pair a new at with an old up.
      updateBasis(l);
      break;
    }
    default:
      ALu_SetError(AL_INVALID_ENUM);
  }
}
