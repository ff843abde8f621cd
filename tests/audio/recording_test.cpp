// Capture devices and recorders: the packet conversion against a numpy model
// of it, the device name list, and the recorders' 0.1 s threshold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/audio_main.h"
#include "audio/device/sdl_capture.h"
#include "audio/engine/al.h"
#include "audio/recording.h"
#include "base/console.h"
#include "data/buffer.h"
#include "data/buffer_table.h"
#include "data/ds_ids.h"
#include "sox_helpers.h"
#include "../support/capture_console.h"
#include "../support/oracle.h"

namespace {

// Swaps the global console for one that collects its lines, so tests can check what was printed. A
// fixture that overrides SetUp or TearDown must call these, or the global keeps pointing at a
// destroyed member.
class ConsoleTest : public testing::Test {
 protected:
  void SetUp() override {
    m_saved = g_OutputConsole;
    g_OutputConsole = &m_console;
  }
  void TearDown() override { g_OutputConsole = m_saved; }
  CaptureConsole m_console;
  tagIConsole* m_saved = nullptr;
};

// Builds interleaved samples, so i counts samples and not frames. The first matching test wins:
// sample 0 meets all three and becomes 1.0, sample 89 is -1.0 and sample 83 is 0.5.
std::vector<uint8_t> packetBytes(int frames, int channels, int bits) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < frames * channels; ++i) {
    // Values across full scale, with the ends and a few exact halves among them.
    double v = i % 97 == 0 ? 1.0 : i % 89 == 0 ? -1.0 : i % 83 == 0 ? 0.5 : std::sin(i * 0.37) * 0.999;
    if (bits == 16) {
      auto s = int16_t(std::lround(v * 32000));
      bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&s), reinterpret_cast<uint8_t*>(&s) + 2);
    } else if (bits == 32) {
      auto f = float(v);
      bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&f), reinterpret_cast<uint8_t*>(&f) + 4);
    } else {
      // For other sample sizes just one byte a sample is written, with the counter as filler.
      bytes.push_back(uint8_t(i));
    }
  }
  return bytes;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using CaptureConversion = ConsoleTest;

// Each case writes a packet to a file, lets the Python model convert it, gives the same packet to
// a device and compares the bytes. The frame counts range from a single frame to 5000.
TEST_F(CaptureConversion, PacketsMatchTheModel) {
  struct Case {
    const char* name;
    int rate, channels, bits, frames;
    bool silent;
  };
  const Case cases[] = {
      {"float mono 16000", 16000, 1, 32, 1000, false}, {"float mono 48000", 48000, 1, 32, 1000, false},
      {"float mono 44100", 44100, 1, 32, 1000, false}, {"float mono 8000", 8000, 1, 32, 1000, false},
      {"float stereo 16000", 16000, 2, 32, 1000, false}, {"16-bit mono 48000", 48000, 1, 16, 1000, false},
      {"silent flag", 16000, 1, 32, 500, true},          {"one frame", 16000, 1, 32, 1, false},
      {"2048 frames", 16000, 1, 32, 2048, false},        {"5000 frames", 16000, 1, 32, 5000, false},
      {"5000 frames at 8000", 8000, 1, 32, 5000, false}, {"5000 stereo frames at 44100", 44100, 2, 32, 5000, false},
      {"3 channels", 16000, 3, 32, 100, false},          {"8-bit mono", 16000, 1, 8, 100, false},
  };
  std::string dir = soxtest::MakeTempDir("capture");
  ASSERT_FALSE(dir.empty());
  REQUIRE_PROGRAM("/usr/bin/python3", "python3");
  REQUIRE_PYTHON_MODULE("numpy", "python3-numpy");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_console.lines.clear();
    std::vector<uint8_t> packet = packetBytes(c.frames, c.channels, c.bits);
    std::string in = dir + "/packet.raw", out = dir + "/expected.raw";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(packet.data()), std::streamsize(packet.size()));
    // CAPTURE_MODEL_PY must be a string literal, as it is joined to its neighbours at compile
    // time. The model prints nothing when it succeeds, so any text that comes back fails the test.
    std::string model = soxtest::Shell("/usr/bin/python3 " CAPTURE_MODEL_PY " " + in + " " + out + " " + std::to_string(c.rate) +
                                       " " + std::to_string(c.channels) + " " + std::to_string(c.bits) + " " +
                                       (c.silent ? "1" : "0"));
    ASSERT_TRUE(model.empty()) << model;
    std::vector<uint8_t> expected = readFile(out);

    // A new device for each case, so nothing left from one conversion can reach the next.
    ALCdevice_capture_sdl device;
    device.MakeRing(32000);
    // The format is filled in by hand, as no real device is opened, and it must be in place before
    // the packet arrives.
    device.captureRate = c.rate;
    device.channelCount = c.channels;
    device.bitsPerSample = c.bits;
    device.CaptureStart();
    device.DeliverPacket(packet.data(), c.frames, c.silent);
    // CaptureAvailable and CaptureRead count samples, and each takes two bytes.
    std::vector<uint8_t> got(size_t(device.CaptureAvailable()) * 2);
    device.CaptureRead(got.data(), device.CaptureAvailable());
    EXPECT_EQ(got, expected);
    // An empty result from the model marks a format that is not handled. The console message has
    // to appear for exactly those cases.
    bool handled = expected.size() > 0;
    EXPECT_EQ(m_console.lines.find("Unhandled input format : ") != std::string::npos, !handled) << m_console.lines;
  }
  soxtest::Shell("rm -rf " + dir);
}

TEST_F(CaptureConversion, CapturingOffAppendsSilenceAndAFullRingKeepsWholeSamples) {
  ALCdevice_capture_sdl device;
  device.MakeRing(1000);  // 1999 bytes usable: an odd count
  std::vector<uint8_t> packet = packetBytes(1500, 1, 32);
  // Only 999 of the 1500 samples fit: 1999 bytes hold 999 whole ones with a byte to spare, and the
  // rest are dropped.
  device.DeliverPacket(packet.data(), 1500, false);  // not started: silence
  ASSERT_EQ(device.CaptureAvailable(), 999);
  // Filled with 7 beforehand, so the zeros checked below can only have come from the read.
  std::vector<int16_t> got(999, 7);
  device.CaptureRead(got.data(), 999);
  EXPECT_EQ(got, std::vector<int16_t>(999, 0));
  EXPECT_EQ(device.CaptureAvailable(), 0);
  // After what was dropped the ring goes on with whole samples: the same
  // packet gives what a fresh device gives.
  device.CaptureStart();
  // Had half a sample been left in the ring, every later sample would be put together from the
  // bytes of two neighbours.
  device.DeliverPacket(packet.data(), 3, false);
  ALCdevice_capture_sdl fresh;
  fresh.MakeRing(1000);
  fresh.CaptureStart();
  fresh.DeliverPacket(packet.data(), 3, false);
  std::vector<int16_t> three(3), expected(3);
  device.CaptureRead(three.data(), 3);
  fresh.CaptureRead(expected.data(), 3);
  EXPECT_EQ(three, expected);
  // Two silent devices would also agree, so this makes sure that real sound was compared.
  EXPECT_NE(expected, std::vector<int16_t>(3, 0));
}

using CaptureNames = ConsoleTest;

// Each name takes 300 bytes with its terminator. The strings are static so that the returned
// pointers stay valid, and index must be 0 to 3.
const char* longName(int index) {
  static std::string names[4];
  names[index] = std::string(299, char('a' + index));
  return names[index].c_str();
}

// Three names and the closing empty one take 3 x 300 + 1 = 901 bytes, while a fourth would need
// 1201. The name that does not fit is left out whole and reported by its index.
TEST_F(CaptureNames, ListEndsWhereANameNoLongerFits) {
  char list[kCaptureListBytes];
  CaptureNames_Pack(list, 4, &longName);
  std::vector<std::string> names;
  // The list is names laid end to end, each with its terminator, and an empty name closes it.
  for (const char* n = list; *n != 0; n += std::strlen(n) + 1) names.emplace_back(n);
  ASSERT_EQ(names.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(names[i], std::string(299, char('a' + i)));
  EXPECT_EQ(m_console.lines, "out of space for device string 3\n");
}

// Names must match whole and in case: a prefix or a trailing space finds nothing. "Mic" stands at
// 0 and 2, and the first one is opened.
TEST_F(CaptureNames, OpensTheFirstEqualName) {
  // Static, so that the lambda can set it without a capture; a lambda with captures does not
  // convert to a plain function pointer.
  static int opened;
  const char list[] = "Mic\0mic\0Mic\0\0";
  auto make = [](const char*, int index) -> ALCdevice* {
    opened = index;
    return nullptr;
  };
  struct Case {
    const char* name;
    int index;
  };
  for (Case c : {Case{"Mic", 0}, Case{"mic", 1}, Case{"Mi", -1}, Case{"Mic ", -1}}) {
    // Stays -1 when make is never called, which is the result expected for unknown names.
    opened = -1;
    m_console.lines.clear();
    CaptureNames_Open(list, c.name, make);
    EXPECT_EQ(opened, c.index) << c.name;
    EXPECT_EQ(m_console.lines.empty(), c.index >= 0) << m_console.lines;
  }
}

// Recorders over a scripted back end whose one device the test feeds.
class Recorders : public ConsoleTest {
 protected:
  // Static because the back end and the event hook are captureless lambdas, which cannot reach the
  // fixture object.
  static inline ALCdevice_capture_sdl* s_device = nullptr;
  static inline std::vector<std::pair<int32_t, int32_t>> s_events;  // map, buffer

  void SetUp() override {
    ConsoleTest::SetUp();
    // Static, so the pointer handed over below stays valid. The name literal ends in two zero
    // bytes, its own and the compiler's, which makes it a complete list of one name.
    static const ALCcaptureBackend backend{
        [](const char*) -> ALCdevice* {
          s_device = new ALCdevice_capture_sdl();
          s_device->MakeRing(32000);
          return s_device;
        },
        [] { return "scripted\0"; }};
    ALc_SetCaptureBackend(&backend);
    g_AudioServices.postMapBufferEvent = [](int32_t map, int32_t buffer, int32_t subtype) {
      EXPECT_EQ(subtype, 73);
      s_events.emplace_back(map, buffer);
    };
    // Events are static and would otherwise carry over from an earlier test.
    s_events.clear();
  }
  void TearDown() override {
    // Recorders stop while their back end and hooks are still in place. The maps and buffers of
    // posted events are the test's to free, which comes next.
    Audio_StopAllRecorders();
    for (auto [map, buffer] : s_events) {
      DsMap_Destroy(map);
      Buffer_Delete(buffer);
    }
    g_AudioServices = AudioServices{};
    ALc_SetCaptureBackend(nullptr);
    ConsoleTest::TearDown();
  }
  // One mono float frame for each sample, at a constant quarter of full scale.
  void Feed(int samples) {
    std::vector<float> packet(size_t(samples), 0.25f);
    s_device->DeliverPacket(packet.data(), samples, false);
  }
};

TEST_F(Recorders, PostOnlyMoreThanATenthOfASecond) {
  ASSERT_EQ(Audio_GetRecorderCount(), 1);
  ASSERT_EQ(Audio_StartRecording(0), 0);
  // Exactly 0.1 s at 16000 samples a second, which is not yet enough. The samples must stay in the
  // ring for the next poll.
  Feed(1600);
  Audio_PollRecorders();
  EXPECT_TRUE(s_events.empty());
  Feed(1);
  Audio_PollRecorders();
  ASSERT_EQ(s_events.size(), 1u);
  IBuffer* buffer = Buffer_Get(s_events[0].second);
  ASSERT_NE(buffer, nullptr);
  // All 1601 samples go out in one event, at two bytes each: 3202.
  EXPECT_EQ(buffer->m_UsedSize, 3202);
  // The last sample, the one fed separately: 0.25 x 32767 = 8191.75, cut to 8191.
  EXPECT_EQ(reinterpret_cast<int16_t*>(buffer->m_pData)[1600], int16_t(0.25f * 32767.0f));
  EXPECT_EQ(s_device->CaptureAvailable(), 0);
  // The ring is empty by now, so another poll must not post again.
  Audio_PollRecorders();
  EXPECT_EQ(s_events.size(), 1u);
}

}  // namespace
