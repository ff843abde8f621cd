// End to end through the front end: a game's timeline of plays, pauses,
// stops, gains, a fade and a pitch change, ticked at 60 frames a second into
// SDL's disk driver; sox measures the captured mix window by window.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "audio/device/sdl_device.h"
#include "front_end_fixture.h"
#include "gamepack/game_builder.h"
#include "gamepack/sounds.h"
#include "sox_helpers.h"
#include "../support/oracle.h"

namespace audiotest {
namespace {

using soxtest::Field;
using soxtest::Shell;

// The disk driver's output taken through a pipe of one page: the driver can
// run at most a few blocks ahead of what the test has read, so the game,
// which acts when the audio it waits for has been read, stays in step with
// the mix however late the machine lets the test thread run.
class PipeCapture {
 public:
  ~PipeCapture() {
    Finish();
    if (m_fd >= 0) close(m_fd);
  }

  // Makes the pipe and opens its reading end, so that the driver's open for
  // writing does not wait.
  bool Open(const std::string& path) {
    if (mkfifo(path.c_str(), 0600) != 0) return false;
    m_fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (m_fd < 0) return false;
    fcntl(m_fd, F_SETPIPE_SZ, 4096);
    return true;
  }

  // Reads until `bytes` bytes are in; false at the deadline or when the
  // writer has gone.
  bool ReadUntil(size_t bytes, std::chrono::steady_clock::time_point deadline) {
    while (m_bytes.size() < bytes) {
      if (std::chrono::steady_clock::now() >= deadline || ReadSome(bytes - m_bytes.size()) == Read::kClosed) {
        return false;
      }
    }
    return true;
  }

  // Reads everything until the writer closes, on a thread of its own: the
  // driver's thread is joined when the device closes, and it must not be
  // left blocked on a full pipe.
  void StartDrain() {
    if (m_fd < 0 || m_drain.joinable()) return;
    m_drain = std::thread([this] {
      for (;;) {
        Read r = ReadSome(1 << 16);
        if (r == Read::kClosed || (r == Read::kEmpty && m_stop.load())) return;
      }
    });
  }

  // Joins the drain once the pipe is empty: called after the device closed
  // (or never opened), so nothing more can come.
  void Finish() {
    if (!m_drain.joinable()) return;
    m_stop.store(true);
    m_drain.join();
  }

  bool Save(const std::string& path) const {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(m_bytes.data()), std::streamsize(m_bytes.size()));
    return bool(out);
  }

 private:
  enum class Read { kSome, kEmpty, kClosed };

  // One read of at most `most` bytes, waiting up to 100 ms for data.
  Read ReadSome(size_t most) {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) return Read::kEmpty;
    uint8_t chunk[1 << 16];
    ssize_t n = read(m_fd, chunk, std::min(most, sizeof(chunk)));
    if (n > 0) {
      m_bytes.insert(m_bytes.end(), chunk, chunk + n);
      return Read::kSome;
    }
    return n < 0 && errno == EAGAIN ? Read::kEmpty : Read::kClosed;
  }

  int m_fd = -1;
  std::vector<uint8_t> m_bytes;
  std::thread m_drain;
  std::atomic<bool> m_stop{false};
};

class SdlFrontEndTest : public FrontEndTest {
 protected:
  void SetUp() override {
    REQUIRE_PROGRAM("sox", "sox");
    FrontEndTest::SetUp();
    ALc_SetOutputDeviceFactory(nullptr);  // the SDL device
    ALu_SetClock(nullptr);
    m_dir = soxtest::MakeTempDir("qb_front_");
    ASSERT_FALSE(m_dir.empty());
    ASSERT_TRUE(m_capture.Open(m_dir + "/pipe.raw"));
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (m_dir + "/pipe.raw").c_str(), 1);
  }
  void TearDown() override {
    if (m_dir.empty()) return;
    m_capture.StartDrain();
    FrontEndTest::TearDown();
    m_capture.Finish();
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    Shell("rm -rf '" + m_dir + "'");
  }

  // sox's RMS level in dB (both channels mixed) of [from, to) seconds after the onset.
  double Level(double from, double to) {
    std::string stats = Shell("sox " + m_options + " '" + m_dir + "/out.raw' -n trim " + std::to_string(m_onset + from) +
                              " " + std::to_string(to - from) + " remix 1,2 stats");
    return Field(stats, "RMS lev dB");
  }

  double Frequency(double from, double to) {
    std::string text = Shell("sox " + m_options + " '" + m_dir + "/out.raw' -n trim " + std::to_string(m_onset + from) +
                             " " + std::to_string(to - from) + " remix 1 stat");
    return Field(text, "Rough   frequency:");
  }

  // Seconds of leading silence in the capture: where the first play began.
  double Onset() {
    std::string all = Shell("sox " + m_options + " '" + m_dir + "/out.raw' -n stats");
    std::string cut = Shell("sox " + m_options + " '" + m_dir + "/out.raw' " + m_options + " '" + m_dir +
                            "/cut.raw' silence 1 1s 1%; sox " + m_options + " '" + m_dir + "/cut.raw' -n stats");
    return Field(all, "Length s") - Field(cut, "Length s");
  }

  std::string m_dir;
  std::string m_options;
  double m_onset = 0;
  PipeCapture m_capture;
};

TEST_F(SdlFrontEndTest, GameTimelineIsHeardWhereTheGameSaysSo) {
  // Sound 0: a 440 Hz sine at half scale, 1 s, looped by the plays.
  gamepack::GameBuilder game;
  game.Options().Set(gamepack::kOptNewAudio, true);
  auto& sounds = game.Extension<gamepack::Sounds>();
  uint32_t wave = sounds.AddWave(gamepack::MakeWave(gamepack::SinePcm16(44100, 1.0, 440, 0.5)));
  sounds.AddSound({.name = "snd_tone", .fileName = "tone.wav", .audoIndex = wave});
  GameImage image;
  image.bytes = game.Build();
  Start(image);
  ASSERT_EQ(Audio_FindSound("snd_tone"), 0);
  ALCdevice* device = Device();
  ASSERT_NE(SDLAudio_DeviceId(device), 0u) << oracle::Missing("SDL's disk audio driver", "libsdl2-2.0-0");
  m_options = "-t raw -r " + std::to_string(device->frequency) + " -c " +
              std::to_string(ALu_FormatChannels(device->format)) +
              (ALu_FormatSampleBytes(device->format) == 4 ? " -e floating-point -b 32" : " -e signed-integer -b 16");

  // The frames at which the game acts, at 60 frames a second.
  int32_t a = -1, b = -1, c = -1;
  auto act = [&](int frame) {
    switch (frame) {
      case 0: a = Audio_PlaySoundSimple(0, 1, 1); break;
      case 30: Audio_PauseSound(a); break;
      case 60: Audio_ResumeSound(a); break;
      case 90: Audio_StopSound(a); break;
      case 120:
        b = Audio_PlaySoundSimple(0, 1, 1);
        Audio_SetSoundGain(b, 0.5f, 0);
        break;
      case 150:
        Audio_SetSoundGain(b, 1.0f, 0);
        Audio_SetSoundGain(b, 0.0f, 1000);  // 62 frames
        break;
      case 216: Audio_StopSound(b); break;
      case 240:
        c = Audio_PlaySoundSimple(0, 1, 1);
        Audio_SetPitch(c, 2.0f);
        break;
      case 270: Audio_StopAll(false); break;
      default: break;
    }
  };
  // The game's frames are paced by the audio read from the pipe, not by the
  // wall clock: the windows below are times in the captured audio, and the
  // driver cannot run ahead of a test thread the machine keeps waiting.
  size_t frameBytes = size_t(ALu_FormatChannels(device->format)) * size_t(ALu_FormatSampleBytes(device->format));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int frame = 0; frame < 300; ++frame) {
    ASSERT_TRUE(m_capture.ReadUntil(size_t(frame) * size_t(device->frequency) / 60 * frameBytes, deadline))
        << "the driver stopped writing before frame " << frame;
    act(frame);
    Sound_Tick();
  }
  EXPECT_GT(a, 0);
  m_capture.StartDrain();
  Sound_Quit();  // closes the device: the capture is complete
  m_capture.Finish();
  ASSERT_TRUE(m_capture.Save(m_dir + "/out.raw"));

  m_onset = Onset();
  ASSERT_TRUE(m_onset >= 0 && m_onset < 1.0) << m_onset;
  double full = Level(0.1, 0.45);
  // Half scale through two speakers at 1/sqrt(2) each (sox averages the two): -12.04 dB.
  EXPECT_NEAR(full, -12.04, 0.5) << "playing";
  EXPECT_LT(Level(0.65, 0.95), -60) << "paused";
  EXPECT_NEAR(Level(1.15, 1.45), full, 1.0) << "resumed";
  EXPECT_LT(Level(1.65, 1.95), -60) << "stopped";
  EXPECT_NEAR(Level(2.15, 2.45) - full, -6.02, 0.5) << "gain 0.5";
  // The fade from frame 150 over 62 frames: gain 1 - (t - 2.5) / 1.0333.
  double previous = 0;
  for (double t : {2.65, 2.85, 3.05, 3.25}) {
    SCOPED_TRACE(t);
    double level = Level(t - 0.05, t + 0.05) - full;
    double expected = 20 * std::log10(1 - (t - 2.5) / (62.0 / 60.0));
    EXPECT_NEAR(level, expected, 2.0);
    if (previous != 0) {
      EXPECT_LT(level, previous) << "the fade only goes down";
    }
    previous = level;
  }
  EXPECT_LT(Level(3.65, 3.95), -60) << "faded out and stopped";
  EXPECT_NEAR(Frequency(4.1, 4.45), 880, 20) << "pitch 2";
  EXPECT_NEAR(Level(4.1, 4.45), full, 1.0);
  EXPECT_LT(Level(4.7, 4.95), -60) << "all stopped";
}

}  // namespace
}  // namespace audiotest
