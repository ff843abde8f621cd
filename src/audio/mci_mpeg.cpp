// The "mpegvideo" media device: an MP3 file decoded by libmpg123 on a feeder
// thread into two engine buffers that alternate on one engine source, with
// the device volume (0..1000) as the source's gain.
//
// Files are opened only through the file sandbox's read rule (game folder,
// save area, allowed files and folders): a command text names any path, and
// game code can send one through MCI_command.
#include <mpg123.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "audio/engine/al.h"
#include "audio/mci.h"
#include "base/file_sandbox.h"
#include "base/mutex.h"
#include "base/thread.h"

namespace {

constexpr size_t kBlockFrames = 8192;  // about 0.19 s at 44.1 kHz per engine buffer
constexpr uint32_t kFeedPollMs = 5;

enum class Mode { kStopped, kPlaying, kPaused };

class MpegVideoDevice final : public MciDevice {
 public:
  ~MpegVideoDevice() override {
    stopFeeder();
    if (m_source != 0) {
      alSourceStop(m_source);
      unqueueAll();
      alDeleteSources(1, &m_source);
    }
    alDeleteBuffers(2, m_buffers);
    if (m_handle != nullptr) {
      mpg123_close(m_handle);
      mpg123_delete(m_handle);
    }
  }

  // False when the file cannot be read as MPEG audio or the engine has no
  // room for a source.
  bool Open(const std::string& path) {
    int error = MPG123_OK;
    m_handle = mpg123_new(nullptr, &error);
    if (m_handle == nullptr) return false;
    mpg123_param(m_handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_format_none(m_handle);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i) {
      mpg123_format(m_handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    if (mpg123_open(m_handle, path.c_str()) != MPG123_OK) return false;
    long rate = 0;
    int encoding = 0;
    if (mpg123_getformat(m_handle, &rate, &m_channels, &encoding) != MPG123_OK || rate <= 0 ||
        (m_channels != 1 && m_channels != 2)) {
      return false;
    }
    m_rate = rate;
    // The format is fixed from here on, so a stream that changes it mid-way
    // is still decoded into the first one.
    mpg123_format_none(m_handle);
    mpg123_format(m_handle, rate, m_channels, MPG123_ENC_SIGNED_16);
    m_length = mpg123_length(m_handle);
    alGetError();
    alGenSources(1, &m_source);
    alGenBuffers(2, m_buffers);
    if (alGetError() != AL_NO_ERROR || m_source == 0 || m_buffers[0] == 0 || m_buffers[1] == 0) return false;
    alBufferSetName(m_buffers[0], "mpegvideo");
    alBufferSetName(m_buffers[1], "mpegvideo");
    alSourcef(m_source, AL_GAIN, 1.0f);
    for (auto& block : m_blocks) block.resize(kBlockFrames * size_t(m_channels));
    return true;
  }

  int Command(const MciCommand& c, std::string* reply) override {
    if (c.Has(0, "play")) {
      bool repeat = false;
      for (size_t i = 2; i < c.words.size(); ++i) repeat = repeat || c.Has(i, "repeat");
      return play(repeat);
    }
    if (c.Has(0, "stop")) {
      halt();
      return kMciErrorNone;
    }
    if (c.Has(0, "pause")) {
      if (m_mode.load() == Mode::kPlaying) {
        stopFeeder();
        alSourcePause(m_source);
        m_mode = Mode::kPaused;
      }
      return kMciErrorNone;
    }
    if (c.Has(0, "resume")) {
      if (m_mode.load() == Mode::kPaused) {
        alSourcePlay(m_source);
        return startFeeder();
      }
      return kMciErrorNone;
    }
    if (c.Has(0, "seek") && c.Has(2, "to") && c.words.size() > 3) return seek(c.words[3]);
    if (c.Has(0, "set")) return kMciErrorNone;  // time format and seek mode: milliseconds and exact always
    if (c.Has(0, "setaudio") && c.Has(2, "volume") && c.Has(3, "to") && c.words.size() > 4) {
      long volume = std::strtol(c.words[4].c_str(), nullptr, 10);
      volume = volume < 0 ? 0 : (volume > 1000 ? 1000 : volume);
      alSourcef(m_source, AL_GAIN, float(volume) / 1000.0f);
      return kMciErrorNone;
    }
    if (c.Has(0, "status") && c.words.size() > 2) return status(c, reply);
    return kMciErrorUnrecognisedCommand;
  }

 private:
  int play(bool repeat) {
    stopFeeder();
    m_repeat = repeat;
    if (m_mode.load() == Mode::kPaused) {
      alSourcePlay(m_source);
      return startFeeder();
    }
    if (m_finished) {
      // A play after the end starts again from the beginning.
      alSourceStop(m_source);
      unqueueAll();
      mpg123_seek(m_handle, 0, SEEK_SET);
      m_finished = false;
      m_ended = false;
    }
    return startFeeder();
  }

  void halt() {
    stopFeeder();
    alSourceStop(m_source);
    unqueueAll();
    m_mode = Mode::kStopped;
  }

  int seek(const std::string& where) {
    off_t frame;
    if (strcasecmp(where.c_str(), "start") == 0) {
      frame = 0;
    } else if (strcasecmp(where.c_str(), "end") == 0) {
      frame = m_length > 0 ? off_t(m_length) : 0;
    } else {
      char* end = nullptr;
      long ms = std::strtol(where.c_str(), &end, 10);
      if (end == where.c_str() || ms < 0) return kMciErrorBadArgument;
      frame = off_t(int64_t(ms) * m_rate / 1000);
    }
    halt();
    if (mpg123_seek(m_handle, frame, SEEK_SET) < 0) return kMciErrorDeviceFailed;
    m_finished = false;
    m_ended = false;
    return kMciErrorNone;
  }

  int status(const MciCommand& c, std::string* reply) {
    if (c.Has(2, "mode")) {
      Mode mode = m_mode.load();
      *reply = mode == Mode::kPlaying ? "playing" : mode == Mode::kPaused ? "paused" : "stopped";
      return kMciErrorNone;
    }
    if (c.Has(2, "length")) {
      *reply = std::to_string(m_length > 0 ? int64_t(m_length) * 1000 / m_rate : 0);
      return kMciErrorNone;
    }
    if (c.Has(2, "position")) {
      off_t decoded = mpg123_tell(m_handle);
      *reply = std::to_string(decoded > 0 ? int64_t(decoded) * 1000 / m_rate : 0);
      return kMciErrorNone;
    }
    return kMciErrorBadArgument;
  }

  int startFeeder() {
    m_mode = Mode::kPlaying;
    m_feeder = std::make_unique<Thread>();
    if (!m_feeder->Start(&MpegVideoDevice::feed, this, 2)) {
      m_feeder.reset();
      m_mode = Mode::kStopped;
      return kMciErrorDeviceFailed;
    }
    return kMciErrorNone;
  }

  void stopFeeder() {
    if (m_feeder == nullptr) return;
    m_feeder->Stop();
    m_feeder.reset();
  }

  void unqueueAll() {
    ALint queued = 0;
    alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
    ALint processed = 0;
    alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    ALuint ids[2];
    if (processed > 0) alSourceUnqueueBuffers(m_source, processed > 2 ? 2 : processed, ids);
    m_inQueue[0] = m_inQueue[1] = false;
  }

  // Decodes the next block into block i; 0 frames at the end (after
  // rewinding when repeating, unless the file holds nothing).
  size_t decode(int i) {
    auto* out = reinterpret_cast<unsigned char*>(m_blocks[i].data());
    size_t want = m_blocks[i].size() * sizeof(int16_t);
    size_t have = 0;
    bool rewound = false;
    while (have < want) {
      size_t got = 0;
      int rc = mpg123_read(m_handle, out + have, want - have, &got);
      have += got;
      if (rc == MPG123_DONE || (rc != MPG123_OK && rc != MPG123_NEW_FORMAT && got == 0)) {
        if (!m_repeat || rewound) break;
        mpg123_seek(m_handle, 0, SEEK_SET);
        rewound = have == 0;  // a second end with nothing read: an empty file
      }
    }
    return have / (sizeof(int16_t) * size_t(m_channels));
  }

  // One round of the feeder: takes back the finished buffers, refills and
  // queues them, keeps the source playing; true when the music has ended.
  bool pump() {
    ALint processed = 0;
    alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    while (processed-- > 0) {
      ALuint id = 0;
      alSourceUnqueueBuffers(m_source, 1, &id);
      for (int i = 0; i < 2; ++i) {
        if (m_buffers[i] == id) m_inQueue[i] = false;
      }
    }
    for (int i = 0; i < 2 && !m_ended; ++i) {
      if (m_inQueue[i]) continue;
      size_t frames = decode(i);
      if (frames == 0) {
        m_ended = true;
        break;
      }
      ALenum format = m_channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
      alBufferData(m_buffers[i], format, m_blocks[i].data(), ALsizei(frames * size_t(m_channels) * 2),
                   ALsizei(m_rate));
      alSourceQueueBuffers(m_source, 1, &m_buffers[i]);
      m_inQueue[i] = true;
    }
    ALint state = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    bool anyQueued = m_inQueue[0] || m_inQueue[1];
    if (state != AL_PLAYING && anyQueued) {
      if (state == AL_STOPPED) {
        // The queue ran dry before the refill (or has just been refilled
        // after a stop): everything left is played from its head.
        alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
        if (processed > 0) return false;  // taken back on the next round
      }
      alSourcePlay(m_source);
    }
    return m_ended && !anyQueued;
  }

  static int32_t feed(Thread* thread) {
    auto* self = static_cast<MpegVideoDevice*>(thread->UserData());
    while (!thread->StopRequested()) {
      if (self->pump()) {
        self->m_finished = true;
        self->m_mode = Mode::kStopped;
        break;
      }
      thread->WaitForStop(kFeedPollMs);
    }
    return 0;
  }

  mpg123_handle* m_handle = nullptr;
  long m_rate = 44100;
  int m_channels = 2;
  off_t m_length = 0;  // frames, or below 1 when unknown
  ALuint m_source = 0;
  ALuint m_buffers[2] = {0, 0};
  std::vector<int16_t> m_blocks[2];
  bool m_inQueue[2] = {false, false};
  bool m_repeat = false;
  bool m_ended = false;     // the decoder has nothing more (feeder thread)
  bool m_finished = false;  // every decoded block has played
  std::atomic<Mode> m_mode{Mode::kStopped};
  std::unique_ptr<Thread> m_feeder;
};

std::unique_ptr<MciDevice> openMpegVideo(const std::string& element, int* error) {
  std::string path = LoadSave_ResolveBundlePath(element.c_str());
  if (path.empty()) {
    *error = kMciErrorCannotOpenFile;
    return nullptr;
  }
  auto device = std::make_unique<MpegVideoDevice>();
  if (!device->Open(path)) {
    *error = kMciErrorCannotOpenFile;
    return nullptr;
  }
  return device;
}

}  // namespace

void Mci_InstallDefaultDevices() { Mci_SetDeviceType("mpegvideo", openMpegVideo); }
