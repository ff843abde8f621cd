// The audio pages of the debug overlay. The voice page copies what it shows
// under the context lock and draws after releasing it, so the mixer never
// waits for the text of a full source list.
#include "audio/audio_debug_view.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/audio_sound.h"
#include "audio/engine/al_internal.h"
#include "audio/ogg_decoder.h"
#include "audio/sync_group.h"

// All entries start null, and both pages draw nothing until the four of them are set.
AudioDebugDrawing g_AudioDebugDrawing;

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF;

bool canDraw() {
  const AudioDebugDrawing& d = g_AudioDebugDrawing;
  return d.printOutlined != nullptr && d.fillRect != nullptr && d.textWidth != nullptr && d.lineHeight != nullptr;
}

// The attribute lets the compiler check the arguments: the format is parameter 5 and its values
// start at 6.
void print(float x, float y, uint32_t outline, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void print(float x, float y, uint32_t outline, uint32_t colour, const char* format, ...) {
  // Longer text is cut to 2047 characters and the closing NUL.
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  g_AudioDebugDrawing.printOutlined(x, y, outline, colour, text);
}

// One queued buffer as plain values, so drawing it needs no pointer into the engine.
struct QueuedBar {
  ALuint id;
  bool current;
  uint32_t frameCount;
};

// One source's line on the voice page. The buffer's name is copied as well, so a row stays valid
// if the source or buffer goes away once the lock is released.
struct SourceRow {
  ALuint id;
  ALint state;
  long currentId;
  int processed;
  int queued;
  int gain;
  std::string bufferName;
  uint32_t position;
  std::vector<QueuedBar> queue;
};

uint32_t stateColour(ALint state) {
  if (state == AL_PAUSED) return 0xFF00FFFF;
  if (state == AL_STOPPED) return 0xFF0000FF;
  return kWhite;
}

// haveContext tells a missing context, where the page draws nothing, from one without started
// sources, where the headings still appear.
std::vector<SourceRow> snapshotSources(bool* haveContext) {
  std::vector<SourceRow> rows;
  // Held until the function returns, so the source list and each queue are walked without changing
  // underneath.
  ContextLock hold;
  ALCcontext_struct* context = hold.get();
  *haveContext = context != nullptr;
  if (context == nullptr) return rows;
  for (ALsource* s = context->sourceHead; s != nullptr; s = s->next) {
    // Sources in the initial state get no row.
    if (s->state == AL_INITIAL) continue;
    // Gain is shown as a whole number with 65536 for 1.0, so 0.5 reads 32768. A source without a
    // current buffer shows -1 and "none".
    SourceRow row{s->id, s->state, s->currentBuffer != nullptr ? long(s->currentBuffer->id) : -1L,
                  s->buffersProcessed, s->buffersQueued, int(s->gain * 65536.0f),
                  s->currentBuffer != nullptr ? s->currentBuffer->name : std::string("none"), s->playPosition, {}};
    for (ALbuffer* b = s->queueHead; b != nullptr; b = b->queueNext)
      row.queue.push_back({b->id, b == s->currentBuffer, b->frameCount});
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

void ALu_DrawDebugOverlay() {
  if (!canDraw()) return;
  bool haveContext = false;
  std::vector<SourceRow> rows = snapshotSources(&haveContext);
  if (!haveContext) return;
  const AudioDebugDrawing& d = g_AudioDebugDrawing;
  const uint32_t outline = 0x0FF00000;
  float line = d.lineHeight();
  // Columns are spaced by measured text, so they follow the overlay's font. With a = 30, b = 50
  // and c = 80, the queue bars start at 120 + 10 + 50 + 240 = 420.
  float a = d.textWidth("MMM");
  float b = d.textWidth("MMMMM");
  float c = d.textWidth("MMMMMMMM");
  print(10, 100, outline, kWhite, "Audio Debug!");
  print(10, 100 + line, outline, kWhite, "Active Sources");
  float y = 100 + 2 * line;
  for (const SourceRow& r : rows) {
    uint32_t colour = stateColour(r.state);
    print(10, y, outline, colour, "%d", int(r.id));
    print(a + 10, y, outline, colour, "%ld", r.currentId);
    print(2 * a + 10, y, outline, colour, "%d", r.processed);
    print(3 * a + 10, y, outline, colour, "%d", r.queued);
    print(4 * a + 10, y, outline, colour, "%d", r.gain);
    print(4 * a + 10 + b, y, outline, colour, "%-10s", r.bufferName.c_str());
    print(4 * a + 10 + b + 2 * c, y, outline, colour, "%08x", r.position);
    float x = 4 * a + 10 + b + 3 * c;
    for (const QueuedBar& q : r.queue) {
      d.fillRect(x, y, 100, line, colour);
      print(x + 40, y, 0, 0xFFFF0000, "%d", int(q.id));
      // The marker sits at the played share of the 100-wide bar: frame 11025 of 44100 is 25 from
      // its left edge. An empty buffer is left out, as it would divide by zero.
      if (q.current && q.frameCount > 0)
        d.fillRect(x + float(r.position) * 100.0f / float(q.frameCount), y, 1, line, 0xFFFF0000);
      // Bars are 100 wide, so a step of 105 leaves a gap of 5.
      x += 105;
    }
    y += line;
  }
}

void Audio_DrawSyncGroupDebug() {
  if (!canDraw()) return;
  int32_t id = g_OggAudio.debugSyncGroup;
  // An id of -1 turns the page off; any other id without a group still shows how many groups are
  // in use.
  if (id == -1) return;
  const AudioDebugDrawing& d = g_AudioDebugDrawing;
  const uint32_t outline = 0xff000000;
  float h = d.lineHeight();
  COggSyncThread* g = g_OggAudio.SyncGroupAt(id);
  if (g == nullptr) {
    print(10, 100, outline, kWhite, "Audio Sync Count %d", g_OggAudio.SyncGroupsUsed());
    return;
  }
  int32_t used;
  {
    // The lock covers just the copy of the track count, and the drawing below goes by that copy.
    MutexLock hold(g->lock);
    used = g->tracksUsed;
  }
  print(10, 100, outline, kWhite, "Audio Sync Count %d Debug %d, %d channels, %d fails", g_OggAudio.SyncGroupsUsed(), id,
        used, g->restarts);
  // Starting values stand if a query fails, since OpenAL then leaves the output untouched.
  ALint queued = 0, offset = 0, state = AL_INITIAL;
  alGetSourcei(g->source, AL_BUFFERS_QUEUED, &queued);
  alGetSourcei(g->source, AL_SAMPLE_OFFSET, &offset);
  alGetSourcei(g->source, AL_SOURCE_STATE, &state);
  CAudioSound* first = used > 0 ? g->tracks[0].pendingSound : nullptr;
  int channels = first != nullptr ? first->channels : 1;
  float y = 100 + 2 * h;
  for (ALint i = 0; i < queued; ++i) {
    d.fillRect(10 + 105.0f * float(i), y, 100, h, kWhite);
    // Only the first queued buffer carries the marker. With two channels an offset of 2048 gives
    // 2048 * 100 * 2 * 2 / 16384 = 50, the middle of the bar.
    if (i == 0) d.fillRect(10 + float(offset) * 100.0f * 2.0f * float(channels) / 16384.0f, y, 1, h, 0xff0000ff);
  }
  print(10, y, outline, kWhite, "%d buffers queued", int(queued));
  y += 2 * h;
  // Read once, so all tracks are shown against the same count. Each row prints it modulo the
  // track's length: 250000 with a length of 100000 shows 50000. A length of zero prints 0 instead
  // of dividing.
  int64_t decoded = g->framesBefore.load();
  for (int i = 0; i < used; ++i) {
    SOggChannel* c = &g->tracks[i];
    CAudioSound* s = c->pendingSound;
    // A rate not yet known means the stream's header values are read first, because the length and
    // rate are printed below.
    if (s != nullptr && s->sampleRate <= 0) Ogg_ReadStreamInfo(s);
    long long position = 0;
    if (state == AL_PLAYING || state == AL_PAUSED || state == AL_STOPPED) position = (long long)g->trackTell[size_t(i)].load();
    long long length = s != nullptr ? (long long)s->totalFrames : 0;
    // Green or red by gain holds only while the source plays; the three state tests after it
    // override the colour.
    uint32_t colour = s != nullptr && s->gain > 0.01f ? 0xff00ff00 : 0xff0000ff;
    if (state == AL_INITIAL) colour = 0xff00ffff;
    if (state == AL_PAUSED) colour = 0xffff0000;
    if (state == AL_STOPPED) colour = 0xffff00ff;
    print(10, y, outline, colour, "Channel %d : %s : %lld bytes %d channels %d hz synclen %lld (%lld)", i,
          s != nullptr && s->fileName != nullptr ? s->fileName : "NULL", position, s != nullptr ? s->channels : 1,
          s != nullptr ? s->sampleRate : 44100, length, length > 0 ? (long long)(decoded % length) : 0LL);
    y += h;
  }
}
