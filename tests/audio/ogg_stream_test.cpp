// The stream threads: which thread and channel serve a voice, thread start
// failures, suspending, shutdown, and streams that must end on their own.
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "audio/ogg_stream.h"
#include "base/thread.h"
#include "front_end_fixture.h"
#include "sox_helpers.h"

namespace audiotest {
namespace {

int RefuseThreads(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

class OggStreamTest : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    Ogg_InstallHooks();
  }
  void TearDown() override {
    Thread_SetCreateFunction(nullptr);
    FrontEndTest::TearDown();
  }

  // Sound 0: 1 s of compressed Ogg; sound 1: a compressed Ogg of no frames
  // (sox tones encoded by oggenc, made once).
  void StartOggSounds() {
    static const std::vector<std::vector<uint8_t>> s_files = {Encode("synth 1 sine 440 vol 0.5"), Encode("trim 0 0")};
    ASSERT_GT(s_files[0].size(), 1000u) << "sox and oggenc (Debian packages sox, vorbis-tools) made no Ogg file";
    ASSERT_GT(s_files[1].size(), 100u);
    Start(BuildGame({{"tone", 102, "tone.ogg"}, {"empty", 102, "empty.ogg", 1.0f, 0, 1}}, s_files));
  }

  static std::vector<uint8_t> Encode(const std::string& effect) {
    std::string dir = soxtest::MakeTempDir("qb_oggs_");
    soxtest::Shell("sox -n -r 44100 -c 1 -b 16 -e signed-integer '" + dir + "/a.wav' " + effect +
                   " && oggenc -Q -o '" + dir + "/a.ogg' '" + dir + "/a.wav'");
    std::ifstream in(dir + "/a.ogg", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    soxtest::Shell("rm -rf '" + dir + "'");
    return bytes;
  }

  // Ticks the front end until the voice is released or a second has passed.
  bool ReleasedWithinASecond(int32_t voiceId) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < deadline) {
      Audio_Tick();
      SAudioVoice* v = VoiceOf(voiceId);
      if (v == nullptr || !v->active) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

TEST_F(OggStreamTest, VoicesMapToThreadsAndChannelsAcrossPoolRebuilds) {
  StartOggSounds();
  for (int32_t pool : {8, 128}) {
    SCOPED_TRACE(pool);
    Audio_SetChannelCount(pool);
    ASSERT_EQ(g_OggAudio.StreamChannelCount(), pool);
    for (int32_t v = 0; v < pool; ++v) {
      COggThread* t = g_OggAudio.ThreadOf(v);
      ASSERT_NE(t, nullptr) << v;
      EXPECT_EQ(t->index, v % 4) << v;
      ASSERT_TRUE(g_OggAudio.StartThread(t));
      SOggChannel* c = g_OggAudio.FindChannel(v);
      ASSERT_NE(c, nullptr) << v;
      EXPECT_EQ(c - t->channels, v / 4) << v;
      EXPECT_EQ(c->voiceIndex, v);
      EXPECT_EQ(c->source, g_AudioSourceIds[size_t(v)]) << v;
    }
  }
}

TEST_F(OggStreamTest, VoicesPastTheLastWholeRowOfChannelsGetNoPlay) {
  StartOggSounds();
  Audio_SetChannelCount(3);  // a pool of 6: channels for voices 0..3 only
  ASSERT_EQ(g_AudioSourceCount, 6);
  EXPECT_EQ(g_OggAudio.StreamChannelCount(), 4);
  CAudioSound* tone = Audio_GetSound(0);
  for (int32_t v : {0, 3}) EXPECT_EQ(g_OggAudio.PlaySound(v, tone, false, 0, 1), v / 4) << v;
  for (int32_t v : {4, 5, 6, -1}) EXPECT_EQ(g_OggAudio.PlaySound(v, tone, false, 0, 1), -1) << v;
  g_OggAudio.Stop(5);  // no channel: nothing to post
  g_OggAudio.SetPosition(4, 1.0f);
  EXPECT_EQ(g_OggAudio.FindChannel(4), nullptr);
}

TEST_F(OggStreamTest, AThreadThatCannotStartLeavesItsVoiceSilent) {
  StartOggSounds();
  Thread_SetCreateFunction(&RefuseThreads);
  int before = ThreadCount();
  int32_t id = Audio_PlaySoundSimple(0, 1, 0);
  EXPECT_NE(m_console.lines.find("Error 11 creating ogg thread\n"), std::string::npos) << m_console.lines;
  EXPECT_EQ(ThreadCount(), before);
  SAudioVoice* v = VoiceOf(id);
  ASSERT_NE(v, nullptr);
  EXPECT_FALSE(v->active) << "nothing started on it";
  EXPECT_FALSE(Audio_IsPlaying(id));
  EXPECT_FALSE(g_OggAudio.ThreadOf(v->source)->started);
  Thread_SetCreateFunction(nullptr);
  int32_t again = Audio_PlaySoundSimple(0, 1, 0);
  EXPECT_TRUE(VoiceOf(again)->active) << "a later play may start the thread";
}

TEST_F(OggStreamTest, SuspendWaitsForEveryStartedThread) {
  StartOggSounds();
  for (int i = 0; i < 2; ++i) ASSERT_GT(Audio_PlaySoundSimple(0, 1, 1), 0);
  g_OggAudio.Suspend();
  for (int t = 0; t < 4; ++t) {
    COggThread* thread = g_OggAudio.ThreadAt(t);
    SCOPED_TRACE(t);
    EXPECT_EQ(thread->started, t < 2);
    if (thread->started) EXPECT_TRUE(thread->suspendedAck.load());
  }
  EXPECT_NE(m_console.lines.find("Ogg thread 0 suspended\nOgg thread 1 suspended\n"), std::string::npos)
      << m_console.lines;
  EXPECT_EQ(m_console.lines.find("Ogg thread 2 suspended"), std::string::npos);
  g_OggAudio.Unsuspend();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (g_OggAudio.ThreadAt(0)->suspendedAck.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(g_OggAudio.ThreadAt(0)->suspendedAck.load()) << "the thread runs again";
}

TEST_F(OggStreamTest, RestartsLeaveNoStreamThreadBehind) {
  int before = ThreadCount();
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    StartOggSounds();
    for (int i = 0; i < 3; ++i) ASSERT_GT(Audio_PlaySoundSimple(0, 1, 1), 0);
    EXPECT_EQ(ThreadCount(), before + 3);
    Audio_Tick();
    Sound_Quit();
    EXPECT_EQ(ThreadCount(), before);
  }
}

TEST_F(OggStreamTest, StreamsWithNothingToPlayEndAndReleaseTheirVoice) {
  StartOggSounds();
  // A looping stream of no frames: its rewind gives nothing either, so the
  // fill must end rather than rewind for ever.
  int32_t looping = Audio_PlaySoundSimple(1, 1, 1);
  EXPECT_TRUE(ReleasedWithinASecond(looping));
  int32_t once = Audio_PlaySoundSimple(1, 1, 0);
  EXPECT_TRUE(ReleasedWithinASecond(once));
  // A stream whose data does not open: its channel goes idle with a line.
  CAudioSound* tone = Audio_GetSound(0);
  const uint8_t* data = tone->oggData;
  int32_t size = tone->oggSize;
  static const uint8_t kJunk[64] = {1, 2, 3};
  tone->oggData = kJunk;
  tone->oggSize = int32_t(sizeof(kJunk));
  int32_t broken = Audio_PlaySoundSimple(0, 1, 0);
  EXPECT_TRUE(ReleasedWithinASecond(broken));
  tone->oggData = data;
  tone->oggSize = size;
  EXPECT_NE(m_console.lines.find("ov_open_callbacks error"), std::string::npos) << m_console.lines;
}

TEST_F(OggStreamTest, AStopPostedWithAPlayReplacesIt) {
  StartOggSounds();
  COggThread* t = g_OggAudio.ThreadOf(0);
  ASSERT_TRUE(g_OggAudio.StartThread(t));
  {
    MutexLock hold(t->lock);  // both land before the thread's next pass
    EXPECT_EQ(g_OggAudio.PlaySound(0, Audio_GetSound(0), true, 0, 1), 0);
    g_OggAudio.Stop(0);
    EXPECT_EQ(t->channels[0].command, kOggStop);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    {
      MutexLock hold(t->lock);
      if (t->channels[0].active == 0 || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ALint state = 0;
  alGetSourcei(g_AudioSourceIds[0], AL_SOURCE_STATE, &state);
  EXPECT_NE(state, AL_PLAYING);
  EXPECT_EQ(t->channels[0].state, 0);
}

// A pause or resume that arrives after the thread has taken the play but
// before it has opened and primed the stream still decides how it starts;
// so does one that arrives while the source still plays (or holds paused)
// the stream a posted play replaces.
TEST_F(OggStreamTest, APauseOrResumeWhileTheStreamStartsIsKept) {
  StartOggSounds();
  COggThread* t = g_OggAudio.ThreadOf(0);
  ASSERT_TRUE(g_OggAudio.StartThread(t));
  auto takenByTheThread = [&] {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      {
        MutexLock hold(t->lock);
        if (t->channels[0].command == 0 || std::chrono::steady_clock::now() > deadline) return;
      }
      std::this_thread::yield();
    }
  };
  // The source's state once the thread has begun the play (or at once when
  // none is posted or starting).
  auto settledState = [&] {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      {
        MutexLock hold(t->lock);
        const SOggChannel& c = t->channels[0];
        if (((c.command & kOggPlay) == 0 && !c.starting) || std::chrono::steady_clock::now() > deadline) break;
      }
      std::this_thread::yield();
    }
    ALint state = 0;
    alGetSourcei(t->channels[0].source, AL_SOURCE_STATE, &state);
    return state;
  };
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(g_OggAudio.PlaySound(0, Audio_GetSound(0), true, 0, 1), 0);
    takenByTheThread();
    g_OggAudio.Pause(0);
    EXPECT_EQ(settledState(), AL_PAUSED);
    g_OggAudio.Resume(0);
    EXPECT_EQ(settledState(), AL_PLAYING);

    ASSERT_EQ(g_OggAudio.PlaySound(0, Audio_GetSound(0), true, 0, 1), 0);
    g_OggAudio.Pause(0);  // posted with the play
    takenByTheThread();
    g_OggAudio.Resume(0);
    EXPECT_EQ(settledState(), AL_PLAYING);

    {
      MutexLock hold(t->lock);  // the thread takes the play only after the pause
      ASSERT_EQ(g_OggAudio.PlaySound(0, Audio_GetSound(0), true, 0, 1), 0);
      g_OggAudio.Pause(0);  // the old stream still plays
    }
    EXPECT_EQ(settledState(), AL_PAUSED) << "a play replacing a playing stream";
    {
      MutexLock hold(t->lock);
      ASSERT_EQ(g_OggAudio.PlaySound(0, Audio_GetSound(0), true, 0, 1), 0);
      g_OggAudio.Resume(0);  // the old stream is paused
    }
    EXPECT_EQ(settledState(), AL_PLAYING) << "a play replacing a paused stream";
  }
  g_OggAudio.Stop(0);
}

}  // namespace
}  // namespace audiotest
