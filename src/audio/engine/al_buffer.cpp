// Buffers: sample data that sources play. A buffer points at its caller's
// memory and never copies it, unless the caller hands it over with
// alBufferOwnData.
#include "audio/engine/al_internal.h"
#include "base/mem_alloc.h"

namespace {

// Every call here except the format helpers first takes a ContextLock, then finds the record by
// id, so records change only while the context is locked. A buffer starts empty in alGenBuffers,
// gets its sample pointer and derived frame count in alBufferData, and leaves both the linked list
// and the id table in alDeleteBuffers. The inUse count blocks refilling and deleting while a
// source holds the buffer. The format table gives sample size and channel count to this code and
// to the mixer.
struct FormatInfo {
  ALenum format;
  int sampleBytes;
  int channels;
};

constexpr FormatInfo kFormats[] = {
    {AL_FORMAT_MONO8, 1, 1},          {AL_FORMAT_MONO16, 2, 1},         {AL_FORMAT_STEREO8, 1, 2},
    {AL_FORMAT_STEREO16, 2, 2},       {AL_FORMAT_QUAD8, 1, 4},          {AL_FORMAT_QUAD16, 2, 4},
    {AL_FORMAT_QUAD32, 4, 4},         {AL_FORMAT_51CHN8, 1, 6},         {AL_FORMAT_51CHN16, 2, 6},
    {AL_FORMAT_51CHN32, 4, 6},        {AL_FORMAT_61CHN8, 1, 7},         {AL_FORMAT_61CHN16, 2, 7},
    {AL_FORMAT_61CHN32, 4, 7},        {AL_FORMAT_71CHN8, 1, 8},         {AL_FORMAT_71CHN16, 2, 8},
    {AL_FORMAT_71CHN32, 4, 8},        {AL_FORMAT_QUAD8_LOKI, 1, 4},     {AL_FORMAT_QUAD16_LOKI, 2, 4},
    {AL_FORMAT_MONO_FLOAT32, 4, 1},   {AL_FORMAT_STEREO_FLOAT32, 4, 2}, {AL_FORMAT_MONO_DOUBLE_EXT, 8, 1},
    {AL_FORMAT_STEREO_DOUBLE_EXT, 8, 2},
};

const FormatInfo* findFormat(ALenum format) {
  for (const FormatInfo& f : kFormats) {
    if (f.format == format) return &f;
  }
  return nullptr;
}

// Buffers hold mono and stereo data only; the other formats describe devices.
bool acceptedForBuffers(ALenum format) {
  // Relies on the constants being consecutive: 0x1100 to 0x1103 and 0x10010 to 0x10013.
  // AL_FORMAT_QUAD8_LOKI, 0x10004, falls between the ranges and is refused.
  return (format >= AL_FORMAT_MONO8 && format <= AL_FORMAT_STEREO16) ||
         (format >= AL_FORMAT_MONO_FLOAT32 && format <= AL_FORMAT_STEREO_DOUBLE_EXT);
}

// The caller holds the context lock and frees the record afterwards. Where a neighbour is missing,
// the context's head or tail pointer is moved instead.
void unlinkBuffer(ALCcontext_struct* context, ALbuffer* b) {
  (b->previous != nullptr ? b->previous->next : context->bufferHead) = b->next;
  (b->next != nullptr ? b->next->previous : context->bufferTail) = b->previous;
  // The slot is emptied, not erased: erasing would shift later records away from the index that
  // equals their id.
  context->buffersById[b->id] = nullptr;
}

}  // namespace

int ALu_FormatSampleBytes(ALenum format) {
  const FormatInfo* f = findFormat(format);
  // An unknown format gives 0, so AL_BITS and AL_CHANNELS read 0 for a buffer that was never
  // filled.
  return f != nullptr ? f->sampleBytes : 0;
}

int ALu_FormatChannels(ALenum format) {
  const FormatInfo* f = findFormat(format);
  return f != nullptr ? f->channels : 0;
}

void alGenBuffers(ALsizei count, ALuint* ids) {
  ContextLock lock;
  ALCcontext_struct* context = lock.get();
  if (context == nullptr || count <= 0 || ids == nullptr) return;
  for (ALsizei i = 0; i < count; ++i) {
    auto* b = new ALbuffer();
    b->id = context->nextBufferId++;
    b->previous = context->bufferTail;
    (context->bufferTail != nullptr ? context->bufferTail->next : context->bufferHead) = b;
    context->bufferTail = b;
    // Keeps id and index equal: slot 0 is filled by the context's constructor and ids start at 1,
    // so the first buffer lands in slot 1.
    context->buffersById.push_back(b);
    ids[i] = b->id;
  }
}

void alDeleteBuffers(ALsizei count, const ALuint* ids) {
  ContextLock lock;
  ALCcontext_struct* context = lock.get();
  if (context == nullptr || count <= 0 || ids == nullptr) return;
  for (ALsizei i = 0; i < count; ++i) {
    ALbuffer* b = context->FindBuffer(ids[i]);
    // Unknown ids are skipped without an error, as is an id repeated in the array, whose slot is
    // empty by the second time.
    if (b == nullptr) continue;
    // A buffer a source still holds or queues stays: the mixer reads it.
    if (b->inUse != 0) {
      ALu_SetError(AL_INVALID_VALUE);
      continue;
    }
    unlinkBuffer(context, b);
    if (b->flags & kOwnsData) MemFree(const_cast<void*>(b->data));
    delete b;
  }
}

void alBufferData(ALuint id, ALenum format, const ALvoid* data, ALsizei sizeBytes, ALsizei frequency) {
  ContextLock lock;
  ALCcontext_struct* context = lock.get();
  if (context == nullptr) return;
  ALbuffer* b = context->FindBuffer(id);
  if (b == nullptr) {
    ALu_SetError(AL_INVALID_NAME);
    return;
  }
  // A source holding the buffer may have a play position that counts on the old frame count and
  // data.
  if (sizeBytes <= 0 || b->inUse != 0) {
    ALu_SetError(AL_INVALID_VALUE);
    return;
  }
  if (!acceptedForBuffers(format)) {
    ALu_SetError(AL_INVALID_ENUM);
    return;
  }
  // Never 0, since the accepted formats are all in the table. AL_FORMAT_STEREO16 gives 2 x 2 = 4,
  // so 4096 bytes make 1024 frames and 4098 bytes are refused.
  int frameBytes = ALu_FormatSampleBytes(format) * ALu_FormatChannels(format);
  // A rate of 0 or less would stop the mixer stepping or divide by zero.
  if (sizeBytes % frameBytes != 0 || frequency <= 0 || data == nullptr) {
    ALu_SetError(AL_INVALID_VALUE);
    return;
  }
  b->format = b->storedFormat = format;
  b->size = b->storedSize = sizeBytes;
  b->data = data;
  b->frequency = frequency;
  b->frameBytes = frameBytes;
  b->frameCount = uint32_t(sizeBytes / frameBytes);
  b->loopStart = 0;
}

void alBufferOwnData(ALuint id) {
  ContextLock lock;
  if (lock.get() == nullptr) return;
  // Only marks the data; MemFree runs when the buffer or its context is destroyed, so the memory
  // must suit MemFree.
  if (ALbuffer* b = lock.get()->FindBuffer(id)) b->flags |= kOwnsData;
}

void alBufferSetName(ALuint id, const char* name) {
  ContextLock lock;
  if (lock.get() == nullptr) return;
  if (ALbuffer* b = lock.get()->FindBuffer(id)) b->name = name != nullptr ? name : "";
}

void alGetBufferi(ALuint id, ALenum parameter, ALint* value) {
  ContextLock lock;
  if (lock.get() == nullptr) return;
  if (value == nullptr) {
    ALu_SetError(AL_INVALID_VALUE);
    return;
  }
  ALbuffer* b = lock.get()->FindBuffer(id);
  if (b == nullptr) {
    ALu_SetError(AL_INVALID_NAME);
    return;
  }
  switch (parameter) {
    case AL_FREQUENCY: *value = b->frequency; break;
    case AL_BITS: *value = ALu_FormatSampleBytes(b->format) * 8; break;
    case AL_CHANNELS: *value = ALu_FormatChannels(b->format); break;
    case AL_SIZE: *value = b->size; break;
    default: ALu_SetError(AL_INVALID_ENUM);
  }
}

ALboolean alIsBuffer(ALuint id) {
  ContextLock lock;
  return lock.get() != nullptr && lock.get()->FindBuffer(id) != nullptr;
}
