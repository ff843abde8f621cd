// Sync groups on a threadless device: the mixed blocks against numpy's
// rebuild of the mix from oggdec's decoding, decode counts of silent tracks,
// the add past the capacity, bad ids, and tracks that cannot be opened.
#include <chrono>
#include <functional>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "audio/ogg_stream.h"
#include "audio/sync_group.h"
#include "front_end_fixture.h"
#include "sox_helpers.h"

namespace audiotest {
namespace {

// What the group gave the engine, block by block, with the decoder reads
// counted up to each block.
struct Recorder {
  std::mutex lock;
  std::vector<int16_t> samples;
  std::vector<int64_t> decodeCalls;
  size_t Blocks() {
    std::lock_guard<std::mutex> hold(lock);
    return decodeCalls.size();
  }
};
Recorder* s_recorder = nullptr;

void Record(const COggSyncThread*, const int16_t* data, int bytes) {
  std::lock_guard<std::mutex> hold(s_recorder->lock);
  s_recorder->samples.insert(s_recorder->samples.end(), data, data + bytes / 2);
  s_recorder->decodeCalls.push_back(g_SyncGroupDecodeCalls.load());
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class SyncGroupTest : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    Ogg_InstallHooks();
    m_dir = soxtest::MakeTempDir("qb_sync_");
    s_recorder = &m_recorder;
    g_SyncGroupBlockObserver = Record;
  }
  void TearDown() override {
    FrontEndTest::TearDown();
    g_SyncGroupBlockObserver = nullptr;
    s_recorder = nullptr;
    soxtest::Shell("rm -rf '" + m_dir + "'");
  }

  // Mono 44.1 kHz tones of these lengths and pitches, quarter scale, encoded
  // by oggenc as compressed sounds 0, 1, ...
  void StartTones(const std::vector<std::pair<double, int>>& tones) {
    std::vector<SoundSpec> specs;
    std::vector<std::vector<uint8_t>> files;
    for (size_t i = 0; i < tones.size(); ++i) {
      std::string base = m_dir + "/track" + std::to_string(i);
      soxtest::Shell("sox -n -r 44100 -c 1 -b 16 -e signed-integer '" + base + ".wav' synth " +
                     std::to_string(tones[i].first) + " sine " + std::to_string(tones[i].second) +
                     " vol 0.25 && oggenc -Q -o '" + base + ".ogg' '" + base + ".wav'");
      files.push_back(ReadFile(base + ".ogg"));
      ASSERT_GT(files.back().size(), 1000u) << "sox and oggenc (Debian packages sox, vorbis-tools) made no Ogg file";
      specs.emplace_back("t" + std::to_string(i), 102, "track" + std::to_string(i) + ".ogg", 1.0f, 0, uint32_t(i));
    }
    Start(BuildGame(specs, files));
  }

  // Mixes until the group source has played a buffer, then waits for the
  // group thread's refill: false when it does not come within two seconds.
  bool NextBlock(COggSyncThread* g) {
    size_t before = m_recorder.Blocks();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      ALint processed = 0;
      alGetSourcei(g->source, AL_BUFFERS_PROCESSED, &processed);
      if (processed == 0 && m_recorder.Blocks() == before) Mix(256);
      if (m_recorder.Blocks() > before) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  bool WaitBlocks(size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (m_recorder.Blocks() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Plays the group for `blocks` blocks with the gains the schedule gives
  // each block, then checks the blocks against numpy and the decoder reads of
  // every block against the tracks that were audible.
  void PlayAndCompare(bool looping, int blocks, const std::function<std::vector<float>(int)>& schedule) {
    int32_t id = g_OggAudio.CreateSyncGroup(looping);
    ASSERT_GE(id, 0);
    COggSyncThread* g = g_OggAudio.SyncGroupAt(id);
    size_t tracks = schedule(0).size();
    for (size_t j = 0; j < tracks; ++j) ASSERT_EQ(g_OggAudio.PlaySound(Audio_GetSound(int32_t(j)), 1, id), int32_t(j));
    std::ofstream gains(m_dir + "/gains.txt");
    auto setGains = [&](int k) {
      std::vector<float> row = schedule(k);
      for (size_t j = 0; j < tracks; ++j) {
        Audio_GetSound(int32_t(j))->gain = row[j];
        gains << row[j] << (j + 1 < tracks ? " " : "\n");
      }
    };
    setGains(0);
    setGains(1);  // the start mixes blocks 0 and 1 at once
    g_SyncGroupDecodeCalls.store(0);
    g_OggAudio.StartSyncGroup(id);
    ASSERT_TRUE(WaitBlocks(2));
    for (int k = 2; k < blocks; ++k) {
      setGains(k);
      ASSERT_TRUE(NextBlock(g)) << "block " << k;
    }
    gains.close();
    g_OggAudio.DestroySyncGroup(id);
    {
      std::ofstream out(m_dir + "/blocks.raw", std::ios::binary);
      out.write(reinterpret_cast<const char*>(m_recorder.samples.data()), std::streamsize(blocks * kOggHalfBytes));
    }
    std::string verdict = soxtest::Shell("/usr/bin/python3 '" SYNC_MIX_MODEL_PY "' '" + m_dir + "' " +
                                         (looping ? "1 " : "0 ") + std::to_string(blocks) + " 2>&1");
    EXPECT_EQ(verdict, "ok\n") << "(the model needs the Debian packages python3-numpy and vorbis-tools)";
  }

  std::string m_dir;
  Recorder m_recorder;
};

TEST_F(SyncGroupTest, LoopingTracksStayInStepThroughFadesAndSilence) {
  // 1.0, 1.7 and 2.3 s over 10 s (54 blocks of 8192 frames). Track 1 fades
  // in from 0 at block 10; track 2 is silent from block 6 to 22 (3 s) and
  // comes back at its place in the group.
  StartTones({{1.0, 300}, {1.7, 500}, {2.3, 700}});
  auto schedule = [](int k) {
    return std::vector<float>{1.0f, k < 10 ? 0.0f : 1.0f, k >= 6 && k < 22 ? 0.0f : 0.8f};
  };
  PlayAndCompare(true, 54, schedule);
  // Silent tracks are not decoded: each block reads only its audible tracks
  // (a block where a track wraps reads it twice).
  for (int k = 3; k < 54; ++k) {
    int64_t reads = m_recorder.decodeCalls[size_t(k)] - m_recorder.decodeCalls[size_t(k - 1)];
    int audible = 1 + (k >= 10 ? 1 : 0) + (k >= 6 && k < 22 && k != 6 ? 0 : 1);
    EXPECT_EQ(reads, audible) << "block " << k;
  }
}

TEST_F(SyncGroupTest, AOneShotGroupDropsTracksThatEnded) {
  StartTones({{0.5, 400}, {2.0, 600}});
  PlayAndCompare(false, 14, [](int) { return std::vector<float>{1.0f, 0.5f}; });
}

TEST_F(SyncGroupTest, AddsAndIdsThatNameNoGroup) {
  StartTones({{0.5, 400}});
  int32_t id = g_OggAudio.CreateSyncGroup(true);
  COggSyncThread* g = g_OggAudio.SyncGroupAt(id);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->capacity, 32);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(g_OggAudio.PlaySound(Audio_GetSound(0), 1, id), i);
  // The 33rd: the slot past the end, nothing added, the count stays.
  EXPECT_EQ(g_OggAudio.PlaySound(Audio_GetSound(0), 1, id), 32);
  EXPECT_EQ(g->tracksUsed, 32);
  EXPECT_NE(m_console.lines.find("Too many sounds added to sync group, not adding this one.\n"), std::string::npos);
  for (int32_t bad : {-1, id + 1, 1000}) {
    EXPECT_EQ(g_OggAudio.PlaySound(Audio_GetSound(0), 1, bad), -1) << bad;
    EXPECT_EQ(g_OggAudio.GetSyncGroupTrackPos(bad), -1.0) << bad;
    EXPECT_FALSE(g_OggAudio.IsSyncGroupPlaying(bad)) << bad;
    g_OggAudio.StartSyncGroup(bad);
    g_OggAudio.DestroySyncGroup(bad);
  }
  g_OggAudio.DestroySyncGroup(id);
  EXPECT_EQ(g_OggAudio.SyncGroupAt(id), nullptr);
  EXPECT_EQ(g_OggAudio.PlaySound(Audio_GetSound(0), 1, id), -1);
}

TEST_F(SyncGroupTest, TrackPositionRightAfterTheStartIsTwoBlocksAhead) {
  StartTones({{3.0, 400}});
  int32_t id = g_OggAudio.CreateSyncGroup(true);
  g_OggAudio.PlaySound(Audio_GetSound(0), 1, id);
  g_OggAudio.StartSyncGroup(id);
  ASSERT_TRUE(WaitBlocks(2));
  // Nothing mixed yet, so the source's offset is 0; the thread sets the frames
  // before the playing block just after queueing the second.
  const double twoBlocks = 2 * 8192.0 / 44100.0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (g_OggAudio.GetSyncGroupTrackPos(id) != twoBlocks && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_DOUBLE_EQ(g_OggAudio.GetSyncGroupTrackPos(id), twoBlocks);
  EXPECT_TRUE(g_OggAudio.IsSyncGroupPlaying(id));
  g_OggAudio.StopSyncGroup(id);
  EXPECT_FALSE(g_OggAudio.IsSyncGroupPlaying(id));
  g_OggAudio.DestroySyncGroup(id);
}

TEST_F(SyncGroupTest, TracksWithoutALengthOrAStream) {
  // Sound 0: a tone; 1: an Ogg file of no frames; 2: a streamed sound whose
  // file is missing.
  soxtest::Shell("sox -n -r 44100 -c 1 -b 16 -e signed-integer '" + m_dir + "/e.wav' trim 0 0 && oggenc -Q -o '" +
                 m_dir + "/e.ogg' '" + m_dir + "/e.wav' && sox -n -r 44100 -c 1 -b 16 -e signed-integer '" + m_dir +
                 "/t.wav' synth 1 sine 440 vol 0.25 && oggenc -Q -o '" + m_dir + "/t.ogg' '" + m_dir + "/t.wav'");
  std::vector<uint8_t> empty = ReadFile(m_dir + "/e.ogg"), tone = ReadFile(m_dir + "/t.ogg");
  ASSERT_GT(tone.size(), 1000u) << "sox and oggenc (Debian packages sox, vorbis-tools) made no Ogg file";
  ASSERT_GT(empty.size(), 100u);
  Start(BuildGame({{"tone", 102, "t.ogg", 1.0f, 0, 0}, {"empty", 102, "e.ogg", 1.0f, 0, 1}, {"gone", 1, "gone.ogg"}},
                  {tone, empty}));

  // A track of no frames is closed at the start and the others play on
  // (frames mod 0 would divide by zero).
  int32_t id = g_OggAudio.CreateSyncGroup(true);
  COggSyncThread* g = g_OggAudio.SyncGroupAt(id);
  g_OggAudio.PlaySound(Audio_GetSound(0), 1, id);
  g_OggAudio.PlaySound(Audio_GetSound(1), 1, id);
  g_OggAudio.StartSyncGroup(id);
  ASSERT_TRUE(WaitBlocks(2));
  for (int k = 0; k < 4; ++k) ASSERT_TRUE(NextBlock(g));
  {
    MutexLock hold(g->lock);
    EXPECT_EQ(g->tracks[1].active, 0);
    EXPECT_EQ(g->tracks[0].active, 1);
  }
  g_OggAudio.DestroySyncGroup(id);

  // A first track whose stream cannot be read has no rate: position 0, and
  // the start fails, so the next tick removes the group.
  id = g_OggAudio.CreateSyncGroup(true);
  g_OggAudio.PlaySound(Audio_GetSound(2), 1, id);
  EXPECT_EQ(g_OggAudio.GetSyncGroupTrackPos(id), 0.0);
  g_OggAudio.StartSyncGroup(id);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (g_OggAudio.SyncGroupAt(id) != nullptr && std::chrono::steady_clock::now() < deadline) {
    Audio_Tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(g_OggAudio.SyncGroupAt(id), nullptr);
  EXPECT_NE(m_console.lines.find("failed to open stream file!\n"), std::string::npos) << m_console.lines;
}

}  // namespace
}  // namespace audiotest
