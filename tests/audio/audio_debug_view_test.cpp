// The two audio pages of the debug overlay against a recording double of the
// drawing table: layout, colours and texts of the voice page and the
// sync-group page, and the flags word the two switches assign.
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "audio/audio_debug_view.h"
#include "audio/ogg_stream.h"
#include "audio/sync_group.h"
#include "audio/sync_group_functions.h"
#include "front_end_fixture.h"
#include "sox_helpers.h"

namespace audiotest {
namespace {

struct Drawn {
  bool text;  // else a rectangle
  float x, y, w, h;
  uint32_t outline, colour;
  std::string what;
};
std::vector<Drawn> s_drawn;
// Starts at a value none of the checks expects, so the first flag check can only pass after a real
// call.
uint32_t s_flags = 0xdead;

constexpr float kGlyph = 7;  // every character of the double's font
constexpr float kLine = 15;

// Swaps the overlay's drawing table for lambdas that append to s_drawn, so a page can be checked
// as a list of texts and rectangles in drawing order. The fixed 7 by 15 font makes the expected
// coordinates simple sums.
class AudioDebugViewTest : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    Ogg_InstallHooks();
    // The list is file-wide and outlives a test, so what the previous one drew must go first.
    s_drawn.clear();
    g_AudioDebugDrawing.printOutlined = [](float x, float y, uint32_t outline, uint32_t colour, const char* text) {
      s_drawn.push_back({true, x, y, 0, 0, outline, colour, text});
    };
    g_AudioDebugDrawing.fillRect = [](float x, float y, float w, float h, uint32_t colour) {
      s_drawn.push_back({false, x, y, w, h, 0, colour, ""});
    };
    g_AudioDebugDrawing.textWidth = [](const char* text) { return kGlyph * float(std::strlen(text)); };
    g_AudioDebugDrawing.lineHeight = [] { return kLine; };
    g_AudioServices.setDebugFlags = [](uint32_t flags) { s_flags = flags; };
  }
  void TearDown() override {
    g_AudioDebugDrawing = AudioDebugDrawing{};
    FrontEndTest::TearDown();
  }

  // First text drawn at exactly this spot, or null. Exact float comparison works because the
  // layout adds up small whole numbers; the pointer goes stale once s_drawn grows or is cleared.
  const Drawn* TextAt(float x, float y) {
    for (const Drawn& d : s_drawn)
      if (d.text && d.x == x && d.y == y) return &d;
    return nullptr;
  }
  // Copies in drawing order, which the callers rely on to tell the position marker from the buffer
  // bars.
  std::vector<Drawn> RectsOnLine(float y) {
    std::vector<Drawn> out;
    for (const Drawn& d : s_drawn)
      if (!d.text && d.y == y) out.push_back(d);
    return out;
  }
};

TEST_F(AudioDebugViewTest, VoicePageShowsEachStartedSourceWithItsQueue) {
  Start(BuildGame({}, {}));
  std::vector<int16_t> samples(1000, 100);
  ALuint buffers[3];
  alGenBuffers(3, buffers);
  for (ALuint b : buffers) alBufferData(b, AL_FORMAT_MONO16, samples.data(), 2000, 44100);
  ALuint sources[4];  // playing, paused, stopped, never started
  alGenSources(4, sources);
  alSourceQueueBuffers(sources[0], 2, buffers);
  alSourcef(sources[0], AL_GAIN, 0.5f);
  alSourcePlay(sources[0]);
  alSourceQueueBuffers(sources[1], 1, &buffers[2]);
  alSourcePlay(sources[1]);
  alSourcePause(sources[1]);
  alSourcePlay(sources[2]);
  alSourceStop(sources[2]);
  Mix(480);  // 10 ms: 441 frames into the first buffer
  ALint offset = 0;
  // The offset is read back rather than assumed, since the expected marker position and hex text
  // derive from it.
  alGetSourcei(sources[0], AL_SAMPLE_OFFSET, &offset);
  ASSERT_GT(offset, 0);

  ALu_DrawDebugOverlay();
  // Column widths of 3, 5 and 8 characters: 21, 35 and 56. The text columns then start at 10, 31,
  // 52, 73, 94, 129 and 241, and the bars at 94 + 35 + 3 * 56 = 297.
  const float a = 3 * kGlyph, b = 5 * kGlyph, c = 8 * kGlyph;
  ASSERT_NE(TextAt(10, 100), nullptr);
  EXPECT_EQ(TextAt(10, 100)->what, "Audio Debug!");
  EXPECT_EQ(TextAt(10, 100)->outline, 0x0FF00000u);
  EXPECT_EQ(TextAt(10, 100 + kLine)->what, "Active Sources");
  // The pool's sources were never started: only the three above are rows,
  // in list order after them.
  struct Row {
    ALuint source;
    uint32_t colour;
    std::vector<ALuint> queue;
  };
  const Row rows[] = {{sources[0], 0xFFFFFFFF, {buffers[0], buffers[1]}},
                      {sources[1], 0xFF00FFFF, {buffers[2]}},
                      {sources[2], 0xFF0000FF, {}}};
  float y = 100 + 2 * kLine;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.source);
    const Drawn* id = TextAt(10, y);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->what, std::to_string(r.source));
    EXPECT_EQ(id->colour, r.colour);
    for (float x : {a + 10, 2 * a + 10, 3 * a + 10, 4 * a + 10, 4 * a + 10 + b, 4 * a + 10 + b + 2 * c})
      EXPECT_NE(TextAt(x, y), nullptr) << x;
    std::vector<Drawn> bars = RectsOnLine(y);
    float x0 = 4 * a + 10 + b + 3 * c;
    size_t marker = r.queue.empty() ? 0 : 1;  // on the current buffer, the first here
    ASSERT_EQ(bars.size(), r.queue.size() + marker);
    for (size_t i = 0; i < r.queue.size(); ++i) {
      // The marker is drawn right after the first bar, so bar 0 keeps index 0 and bar i moves to i
      // + 1. Bars are 100 wide with a gap of 5: the second starts at 297 + 105 = 402.
      EXPECT_EQ(bars[i == 0 ? 0 : i + marker].x, x0 + 105 * float(i));
      EXPECT_EQ(bars[i == 0 ? 0 : i + marker].w, 100);
      EXPECT_EQ(bars[i == 0 ? 0 : i + marker].h, kLine);
      EXPECT_EQ(bars[i == 0 ? 0 : i + marker].colour, r.colour);
      const Drawn* label = TextAt(x0 + 105 * float(i) + 40, y);
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(label->what, std::to_string(r.queue[i]));
      EXPECT_EQ(label->colour, 0xFFFF0000u);
      EXPECT_EQ(label->outline, 0u);
    }
    y += kLine;
  }
  // The playing source's row: buffer 0 current, gain 0.5 x 65536, the
  // position in hex, and the marker on its bar.
  float row0 = 100 + 2 * kLine;
  EXPECT_EQ(TextAt(a + 10, row0)->what, std::to_string(buffers[0]));
  EXPECT_EQ(TextAt(4 * a + 10, row0)->what, "32768");
  char hex[16];
  std::snprintf(hex, sizeof(hex), "%08x", unsigned(offset));
  EXPECT_EQ(TextAt(4 * a + 10 + b + 2 * c, row0)->what, hex);
  std::vector<Drawn> bars = RectsOnLine(row0);
  EXPECT_EQ(bars[1].w, 1);
  EXPECT_EQ(bars[1].colour, 0xFFFF0000u);
  // A buffer's 1000 frames span the 100 wide bar, so offset 441 puts the marker at 297 + 44.1 =
  // 341.1.
  EXPECT_FLOAT_EQ(bars[1].x, 4 * a + 10 + b + 3 * c + float(offset) * 100.0f / 1000.0f);
  // The stopped source's row has no buffer.
  EXPECT_EQ(TextAt(a + 10, row0 + 2 * kLine)->what, "-1");
  EXPECT_EQ(TextAt(4 * a + 10 + b, row0 + 2 * kLine)->what, "none      ");
  // The line after the stopped source, at 175, stays empty: a source that never played is not
  // listed.
  EXPECT_EQ(TextAt(10, row0 + 3 * kLine), nullptr);
}

// Takes the page from no group, through an id without a group, to a running group of two channels,
// then checks how the two debug switches share the flags word.
TEST_F(AudioDebugViewTest, SyncGroupPage) {
  std::string dir = soxtest::MakeTempDir("qb_syncview_");
  soxtest::Shell("sox -n -r 44100 -c 1 -b 16 -e signed-integer '" + dir + "/t.wav' synth 3 sine 440 vol 0.25 && "
                 "oggenc -Q -o '" + dir + "/t.ogg' '" + dir + "/t.wav'");
  // The Ogg is read into memory before its directory is removed; BuildGame gets the bytes, not the
  // path.
  std::ifstream in(dir + "/t.ogg", std::ios::binary);
  std::vector<uint8_t> ogg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  soxtest::Shell("rm -rf '" + dir + "'");
  ASSERT_GT(ogg.size(), 1000u) << "sox and oggenc (Debian packages sox, vorbis-tools) made no Ogg file";
  Start(BuildGame({{"loud", 102, "loud.ogg"}, {"quiet", 102, "quiet.ogg", 0.0f, 0, 0}}, {ogg}));

  // No debug group: nothing; a group id naming no group: the count line.
  Audio_SetSyncGroupDebug(-1);
  EXPECT_EQ(s_flags, 0u);
  Audio_DrawSyncGroupDebug();
  EXPECT_TRUE(s_drawn.empty());
  int32_t id = g_OggAudio.CreateSyncGroup(true);
  ASSERT_EQ(id, 0);
  // Group 0 exists but 5 does not: the page's flag is set all the same, and only the count line is
  // drawn.
  Audio_SetSyncGroupDebug(5);
  EXPECT_EQ(s_flags, 32u);
  Audio_DrawSyncGroupDebug();
  ASSERT_EQ(s_drawn.size(), 1u);
  EXPECT_EQ(s_drawn[0].what, "Audio Sync Count 1");
  EXPECT_EQ(s_drawn[0].outline, 0xff000000u);

  ASSERT_EQ(g_OggAudio.PlaySound(Audio_GetSound(0), 1, id), 0);
  ASSERT_EQ(g_OggAudio.PlaySound(Audio_GetSound(1), 1, id), 1);
  g_OggAudio.StartSyncGroup(id);
  COggSyncThread* g = g_OggAudio.SyncGroupAt(id);
  // The group fills its queue in the background, so the test polls until both buffers are there.
  // The deadline keeps a stuck group from hanging the run; the assertion after the loop then
  // reports it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  ALint queued = 0;
  while (queued < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    alGetSourcei(g->source, AL_BUFFERS_QUEUED, &queued);
  }
  ASSERT_EQ(queued, 2);
  Mix(480);
  ALint offset = 0;
  alGetSourcei(g->source, AL_SAMPLE_OFFSET, &offset);

  s_drawn.clear();
  Audio_SetSyncGroupDebug(id);
  Audio_DrawSyncGroupDebug();
  EXPECT_EQ(TextAt(10, 100)->what, "Audio Sync Count 1 Debug 0, 2 channels, 0 fails");
  float y = 100 + 2 * kLine;
  std::vector<Drawn> bars = RectsOnLine(y);
  ASSERT_EQ(bars.size(), 3u);  // two buffers and the cursor on the first
  EXPECT_EQ(bars[0].x, 10);
  EXPECT_EQ(bars[0].w, 100);
  EXPECT_EQ(bars[0].colour, 0xFFFFFFFFu);
  // The factor 2 / 16384 makes the 100 wide bar span 8192 frames: offset 441 gives 10 + 5.4, about
  // 15.4.
  EXPECT_FLOAT_EQ(bars[1].x, 10 + float(offset) * 100 * 2 / 16384);
  EXPECT_EQ(bars[1].colour, 0xff0000ffu);
  EXPECT_EQ(bars[2].x, 115);
  EXPECT_EQ(TextAt(10, y)->what, "2 buffers queued");
  const Drawn* loud = TextAt(10, y + 2 * kLine);
  const Drawn* quiet = TextAt(10, y + 3 * kLine);
  ASSERT_NE(loud, nullptr);
  ASSERT_NE(quiet, nullptr);
  CAudioSound* s = Audio_GetSound(0);
  char want[256];
  // Two buffers of 8192 make the 16384 in the bytes field; the value in parentheses is the same
  // figure wrapped at the sound's length. With 3 seconds at 44100 hz, or 132300 frames, it is
  // still 16384.
  std::snprintf(want, sizeof(want), "Channel 0 : loud.ogg : %lld bytes 1 channels 44100 hz synclen %lld (%lld)",
                (long long)(2 * 8192), (long long)s->totalFrames, (long long)(2 * 8192 % s->totalFrames));
  EXPECT_EQ(loud->what, want);
  // Green while audible, else the silent colour; a paused source turns both.
  EXPECT_EQ(loud->colour, 0xff00ff00u);
  EXPECT_EQ(quiet->colour, 0xff0000ffu);
  EXPECT_EQ(quiet->what.rfind("Channel 1 : quiet.ogg : 0 bytes", 0), 0u) << quiet->what;

  // audio_debug(1) then audio_sync_group_debug(0): only the group page.
  Audio_SetDebug(true);
  EXPECT_EQ(s_flags, 16u);
  // The second switch assigns the word instead of adding to it: 32, not 16 + 32 = 48.
  Audio_SetSyncGroupDebug(0);
  EXPECT_EQ(s_flags, 32u);
  g_OggAudio.DestroySyncGroup(id);
}

}  // namespace
}  // namespace audiotest
