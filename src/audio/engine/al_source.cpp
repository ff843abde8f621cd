// Sources: their parameters, states and buffer queues.
#include <cmath>

#include "audio/engine/al_internal.h"

namespace {

// Float to int32 toward zero; NaN and values out of range give the x86
// "integer indefinite" 0x80000000, as the float getters always have.
int32_t truncToInt(float value) {
  // The test is negated so that NaN lands here as well. Casting such values to int32_t would be
  // undefined in C++.
  if (!(value > -2147483648.0f && value < 2147483648.0f)) return INT32_MIN;
  return int32_t(value);
}

// A frame position from a float, limited to what a uint32 holds.
uint32_t toFramePosition(double value) {
  // NaN and negative values both fail the comparison and become frame 0.
  if (!(value > 0)) return 0;
  if (value >= 4294967295.0) return UINT32_MAX;
  return uint32_t(value);
}

// Keeps inUse in step with attachments; queue places are counted separately in the same field.
// Attaching the buffer that is already attached subtracts one and adds one, so its count is
// unchanged.
void attach(ALsource* s, ALbuffer* b) {
  if (s->attachedBuffer != nullptr) s->attachedBuffer->inUse--;
  s->attachedBuffer = b;
  if (b != nullptr) b->inUse++;
}

// The source must be in the context's list. At either end there is no neighbour, so the context's
// head or tail is updated instead. The links are cleared because next also chains the free list.
void unlinkSource(ALCcontext_struct* context, ALsource* s) {
  (s->previous != nullptr ? s->previous->next : context->sourceHead) = s->next;
  (s->next != nullptr ? s->next->previous : context->sourceTail) = s->previous;
  s->next = s->previous = nullptr;
  s->inSourceList = false;
}

// Removes the head of the queue; returns it.
ALbuffer* popQueueHead(ALsource* s) {
  // The queue must not be empty, as the head is read without a test. The buffersQueued and
  // buffersProcessed counters are left to the caller.
  ALbuffer* b = s->queueHead;
  s->queueHead = b->queueNext;
  (s->queueHead != nullptr ? s->queueHead->queuePrevious : s->queueTail) = nullptr;
  b->queueNext = b->queuePrevious = nullptr;
  b->queuedOn = nullptr;
  b->inUse--;
  // A buffer that has left the queue may be deleted, so the source must not go on pointing at it.
  if (s->currentBuffer == b) s->currentBuffer = nullptr;
  return b;
}

bool sourceStateAllowsOffsets(const ALsource* s) { return s->state == AL_PLAYING || s->state == AL_PAUSED; }

// Frames divided by the buffer's rate: position 22050 at 44100 Hz is 0.5 seconds. The answer is 0
// unless the source is playing or paused, whatever playPosition holds.
float secOffset(const ALsource* s) {
  const ALbuffer* b = s->currentBuffer;
  if (!sourceStateAllowsOffsets(s) || b == nullptr || b->frequency <= 0) return 0.0f;
  return float(double(s->playPosition) / b->frequency);
}

// The source a getter reads: a missing out pointer, then an unknown id, are
// errors; none without a context too.
const ALsource* getterSource(const ContextLock& lock, ALuint id, const void* out) {
  if (lock.get() == nullptr) return nullptr;
  if (out == nullptr) {
    ALu_SetError(AL_INVALID_VALUE);
    return nullptr;
  }
  const ALsource* s = lock.get()->FindSource(id);
  if (s == nullptr) ALu_SetError(AL_INVALID_NAME);
  return s;
}

// A float holds whole frames exactly only up to 16777216; alGetSourcei reads the integer directly
// and avoids that rounding.
float sampleOffset(const ALsource* s) { return sourceStateAllowsOffsets(s) ? float(s->playPosition) : 0.0f; }

}  // namespace

// Gives up the attached buffer and each queued one, so their inUse counts drop. The source's state
// is not touched; alDeleteSources stops the source afterwards.
void ALu_DetachAll(ALsource* s) {
  attach(s, nullptr);
  while (s->queueHead != nullptr) popQueueHead(s);
  // popQueueHead clears this only for queued buffers, and the current one may be the attached
  // buffer.
  s->currentBuffer = nullptr;
  s->buffersQueued = s->buffersProcessed = 0;
}

void alGenSources(ALsizei count, ALuint* ids) {
  ContextLock lock;
  ALCcontext_struct* context = lock.get();
  if (context == nullptr || count <= 0 || ids == nullptr) return;
  for (ALsizei i = 0; i < count; ++i) {
    // Deleted sources are reused before new ones are made, the last deleted first. A reused source
    // keeps its id, because it was never taken out of sourcesById.
    ALsource* s = context->freeSources;
    if (s != nullptr) {
      context->freeSources = s->next;
      s->next = nullptr;
    } else {
      s = new ALsource();
      s->id = context->nextSourceId++;
      context->sourcesById.push_back(s);
    }
    // Appends at the tail, so the list runs in order of generation; the first source of an empty
    // list becomes head and tail at once.
    s->previous = context->sourceTail;
    (context->sourceTail != nullptr ? context->sourceTail->next : context->sourceHead) = s;
    context->sourceTail = s;
    s->inSourceList = true;
    ids[i] = s->id;
  }
}

// Parks sources for reuse instead of freeing them. Unknown ids are skipped without an error, and
// the remaining ids are still handled.
void alDeleteSources(ALsizei count, const ALuint* ids) {
  ContextLock lock;
  ALCcontext_struct* context = lock.get();
  if (context == nullptr || count <= 0 || ids == nullptr) return;
  for (ALsizei i = 0; i < count; ++i) {
    ALsource* s = context->FindSource(ids[i]);
    if (s == nullptr) continue;
    // A parked source holds no buffers: they may be deleted while it waits.
    // Without them it cannot be playing, and a reused source must accept
    // AL_BUFFER, so a playing or paused one is stopped.
    ALu_DetachAll(s);
    if (s->state == AL_PLAYING || s->state == AL_PAUSED) ALu_SetSourceState(context, s, AL_STOPPED);
    // Has to come before the free list is touched: both lists use next, and overwriting it first
    // would lose the source's neighbour.
    unlinkSource(context, s);
    s->next = context->freeSources;
    context->freeSources = s;
  }
}

// Works in two passes: the first switch finds the allowed range and rejects unknown parameters,
// the second stores the value. A bad parameter therefore reports AL_INVALID_ENUM even when the
// value is bad too. An unknown source is ignored silently, unlike in the play, pause and stop
// calls.
void alSourcef(ALuint id, ALenum parameter, ALfloat value) {
  ContextLock lock;
  if (lock.get() == nullptr) return;
  ALsource* s = lock.get()->FindSource(id);
  if (s == nullptr) return;
  // Parameters that leave hi alone accept anything from 0 up, infinity included.
  float lo = 0.0f, hi = INFINITY;
  switch (parameter) {
    case AL_CONE_INNER_ANGLE:
    case AL_CONE_OUTER_ANGLE: hi = 360.0f; break;
    case AL_MIN_GAIN:
    case AL_MAX_GAIN:
    case AL_CONE_OUTER_GAIN:
    case AL_DOPPLER_SCALE: hi = 1.0f; break;
    case AL_PITCH:
    case AL_GAIN:
    case AL_REFERENCE_DISTANCE:
    case AL_ROLLOFF_FACTOR:
    case AL_MAX_DISTANCE:
    case AL_SEC_OFFSET:
    case AL_SAMPLE_OFFSET:
    case AL_BYTE_OFFSET: break;
    default: ALu_SetError(AL_INVALID_ENUM); return;
  }
  if (!(value >= lo && value <= hi)) {  // NaN fails every range
    ALu_SetError(AL_INVALID_VALUE);
    return;
  }
  switch (parameter) {
    case AL_CONE_INNER_ANGLE: s->coneInnerAngle = value; break;
    case AL_CONE_OUTER_ANGLE: s->coneOuterAngle = value; break;
    // Zero passes the range check but is stored as 0.001, so the stored pitch stays above 0.
    case AL_PITCH: s->pitch = value < 0.001f ? 0.001f : value; break;
    case AL_GAIN: s->gain = value; break;
    case AL_MIN_GAIN: s->minGain = value; break;
    case AL_MAX_GAIN: s->maxGain = value; break;
    case AL_REFERENCE_DISTANCE: s->referenceDistance = value; break;
    case AL_ROLLOFF_FACTOR: s->rolloffFactor = value; break;
    case AL_CONE_OUTER_GAIN: s->coneOuterGain = value; break;
    case AL_MAX_DISTANCE: s->maxDistance = value; break;
    // The offset is turned into frames by the current buffer's rate: 1.5 seconds at 44100 Hz is
    // frame 66150. The product is taken in double to keep large positions accurate.
    case AL_SEC_OFFSET:
      // Without a current buffer there is no rate to convert with.
      if (s->currentBuffer != nullptr) s->playPosition = toFramePosition(double(value) * s->currentBuffer->frequency);
      break;
    case AL_SAMPLE_OFFSET: s->playPosition = toFramePosition(value); break;
    case AL_DOPPLER_SCALE: s->dopplerScale = value; break;
    default: break;  // AL_BYTE_OFFSET: accepted, no effect
  }
}

// Only chooses which vector to write; for an unknown parameter it passes a null target and leaves
// the handling to ALu_SetVector.
void alSource3f(ALuint id, ALenum parameter, ALfloat x, ALfloat y, ALfloat z) {
  ContextLock lock;
  if (lock.get() == nullptr) return;
  ALsource* s = lock.get()->FindSource(id);
  if (s == nullptr) return;
  ALu_SetVector(parameter == AL_POSITION    ? s->position
                : parameter == AL_DIRECTION ? s->direction
                : parameter == AL_VELOCITY  ? s->velocity
                                            : nullptr,
                x, y, z);
}

void alSourcei(ALuint id, ALenum parameter, ALint value) {
  ContextLock lock;
  ALCcontext_struct* context = lock.get();
  if (context == nullptr) return;
  ALsource* s = context->FindSource(id);
  if (s == nullptr) return;
  switch (parameter) {
    case AL_SOURCE_RELATIVE:
    case AL_LOOPING:
      if (value != 0 && value != 1) {
        ALu_SetError(AL_INVALID_VALUE);
        return;
      }
      (parameter == AL_LOOPING ? s->looping : s->sourceRelative) = uint8_t(value);
      return;
    case AL_BUFFER: {
      // A playing or paused source keeps its buffer; it has to be stopped before another can be
      // attached.
      if (s->state != AL_STOPPED && s->state != AL_INITIAL) {
        ALu_SetError(AL_INVALID_VALUE);
        return;
      }
      ALbuffer* b = context->FindBuffer(ALuint(value));
      // Replaces the earlier attachment and its count. When no buffer is found, b is null and the
      // call just detaches.
      attach(s, b);
      s->currentBuffer = b;
      if (b != nullptr) {
        s->playPosition = b->loopStart;
      } else {
        s->buffersProcessed = 0;
        s->playPosition = 0;
      }
      return;
    }
    default: ALu_SetError(AL_INVALID_ENUM);
  }
}

// Reads back what alSourcef stores, but the offsets pass through helpers that give 0 for a source
// neither playing nor paused. On any error the caller's value is left unwritten.
void alGetSourcef(ALuint id, ALenum parameter, ALfloat* value) {
  ContextLock lock;
  const ALsource* s = getterSource(lock, id, value);
  if (s == nullptr) return;
  switch (parameter) {
    case AL_CONE_INNER_ANGLE: *value = s->coneInnerAngle; break;
    case AL_CONE_OUTER_ANGLE: *value = s->coneOuterAngle; break;
    case AL_PITCH: *value = s->pitch; break;
    case AL_GAIN: *value = s->gain; break;
    case AL_MIN_GAIN: *value = s->minGain; break;
    case AL_MAX_GAIN: *value = s->maxGain; break;
    case AL_REFERENCE_DISTANCE: *value = s->referenceDistance; break;
    case AL_ROLLOFF_FACTOR: *value = s->rolloffFactor; break;
    case AL_CONE_OUTER_GAIN: *value = s->coneOuterGain; break;
    case AL_MAX_DISTANCE: *value = s->maxDistance; break;
    case AL_SEC_OFFSET: *value = secOffset(s); break;
    case AL_SAMPLE_OFFSET: *value = sampleOffset(s); break;
    case AL_BYTE_OFFSET: *value = 0.0f; break;
    case AL_DOPPLER_SCALE: *value = s->dopplerScale; break;
    default: ALu_SetError(AL_INVALID_ENUM);
  }
}

// Float parameters are cut toward zero by truncToInt, so a reference distance of 2.9 reads as 2.
void alGetSourcei(ALuint id, ALenum parameter, ALint* value) {
  ContextLock lock;
  const ALsource* s = getterSource(lock, id, value);
  if (s == nullptr) return;
  switch (parameter) {
    case AL_SOURCE_RELATIVE: *value = s->sourceRelative; break;
    case AL_CONE_INNER_ANGLE: *value = truncToInt(s->coneInnerAngle); break;
    case AL_CONE_OUTER_ANGLE: *value = truncToInt(s->coneOuterAngle); break;
    case AL_LOOPING: *value = s->looping; break;
    case AL_BUFFER: *value = s->currentBuffer != nullptr ? 1 : 0; break;
    case AL_SOURCE_STATE: *value = s->state; break;
    case AL_BUFFERS_QUEUED: *value = s->buffersQueued; break;
    case AL_BUFFERS_PROCESSED: *value = s->buffersProcessed; break;
    case AL_REFERENCE_DISTANCE: *value = truncToInt(s->referenceDistance); break;
    case AL_ROLLOFF_FACTOR: *value = truncToInt(s->rolloffFactor); break;
    case AL_MAX_DISTANCE: *value = truncToInt(s->maxDistance); break;
    case AL_SEC_OFFSET: *value = truncToInt(secOffset(s)); break;
    case AL_SAMPLE_OFFSET: *value = sourceStateAllowsOffsets(s) ? ALint(s->playPosition) : 0; break;
    case AL_BYTE_OFFSET: *value = 0; break;
    case AL_SOURCE_TYPE: *value = s->sourceType; break;
    case AL_DOPPLER_SCALE: *value = truncToInt(s->dopplerScale); break;
    case AL_DISTANCE_MODEL: *value = s->distanceModel; break;
    default: ALu_SetError(AL_INVALID_ENUM);
  }
}

namespace {

// The three state calls share their lookup: a missing source is an error.
template <typename Change>
void changeState(ALuint id, Change change) {
  // The lock stays in scope until the function returns, so the lookup and the change run under the
  // same lock.
  ContextLock lock;
  ALCcontext_struct* context = lock.get();
  if (context == nullptr) return;
  ALsource* s = context->FindSource(id);
  if (s == nullptr) {
    ALu_SetError(AL_INVALID_NAME);
    return;
  }
  change(context, s);
}

}  // namespace

void alSourcePlay(ALuint id) {
  changeState(id, [](ALCcontext_struct* context, ALsource* s) {
    // Must be read before ALu_SetSourceState, since the choice between resuming and restarting
    // depends on the state before the call.
    ALint old = s->state;
    ALu_SetSourceState(context, s, AL_PLAYING);
    // Each play takes the context's current mask, so a mask from alSourceSetMask lasts only until
    // the next play.
    s->mask = context->playMask;
    s->playTimeStamp = ALu_GetPlayTimeStamp();
    // A paused source goes on from its kept position; from any other state, playing included, it
    // starts again at frame 0.
    if (old != AL_PAUSED) {
      s->playPosition = 0;
      s->positionFraction = 0;
    }
    s->framesMixedInBlock = 0;
  });
}

// Leaves playPosition alone, which is what lets alSourcePlay resume at the same frame.
void alSourcePause(ALuint id) {
  changeState(id, [](ALCcontext_struct* context, ALsource* s) { ALu_SetSourceState(context, s, AL_PAUSED); });
}

void alSourceStop(ALuint id) {
  changeState(id, [](ALCcontext_struct* context, ALsource* s) {
    ALu_SetSourceState(context, s, AL_STOPPED);
    // Marks the whole queue as done, so alSourceUnqueueBuffers can take back each buffer after a
    // stop.
    s->buffersProcessed = s->buffersQueued;
  });
}

void alSourceSetMask(ALuint id, ALint mask) {
  changeState(id, [mask](ALCcontext_struct*, ALsource* s) { s->mask = mask; });
}

// Checks the whole list before linking anything, so a refused call leaves the queue as it was. Ids
// that match no buffer are passed over in both loops.
void alSourceQueueBuffers(ALuint id, ALsizei count, const ALuint* bufferIds) {
  changeState(id, [count, bufferIds](ALCcontext_struct* context, ALsource* s) {
    if (count <= 0 || bufferIds == nullptr) return;
    // A buffer has one place in one queue: refuse the whole call when any
    // buffer is queued already (here or on another source) or listed twice.
    for (ALsizei i = 0; i < count; ++i) {
      ALbuffer* b = context->FindBuffer(bufferIds[i]);
      if (b == nullptr) continue;
      bool twice = false;
      // Compares with the earlier entries only: in the list 3, 5, 3 the third entry matches the
      // first and the call is refused. The cost grows with the square of the count.
      for (ALsizei j = 0; j < i; ++j) twice = twice || bufferIds[j] == bufferIds[i];
      if (b->queuedOn != nullptr || twice) {
        ALu_SetError(AL_INVALID_VALUE);
        return;
      }
    }
    for (ALsizei i = 0; i < count; ++i) {
      ALbuffer* b = context->FindBuffer(bufferIds[i]);
      if (b == nullptr) continue;
      // A buffer carries its own links and owner, which is why it can stand in only one queue at a
      // time.
      b->queuePrevious = s->queueTail;
      b->queueNext = nullptr;
      (s->queueTail != nullptr ? s->queueTail->queueNext : s->queueHead) = b;
      s->queueTail = b;
      b->queuedOn = s;
      b->inUse++;
      s->buffersQueued++;
    }
    // A source that already has a current buffer, attached or queued, keeps it; new buffers just
    // wait behind.
    if (s->currentBuffer == nullptr) s->currentBuffer = s->queueHead;
  });
}

// Hands back the oldest processed buffers and writes their ids in queue order. With 3 queued and 2
// processed, a count of 2 leaves 1 queued and 0 processed; a count of 3 is refused before anything
// is removed.
void alSourceUnqueueBuffers(ALuint id, ALsizei count, ALuint* bufferIds) {
  changeState(id, [count, bufferIds](ALCcontext_struct*, ALsource* s) {
    if (count <= 0) return;
    if (s->buffersProcessed < count || bufferIds == nullptr) {
      ALu_SetError(AL_INVALID_VALUE);
      return;
    }
    // The head is tested as well as the count, because popQueueHead needs a buffer to remove.
    for (ALsizei i = 0; i < count && s->queueHead != nullptr; ++i) {
      bufferIds[i] = popQueueHead(s)->id;
      s->buffersQueued--;
      s->buffersProcessed--;
    }
  });
}
