// The audio built-ins through the built-in function table, as compiled code
// calls them: registration, argument reading, results and -noaudio.
#include "audio/audio_functions.h"
#include "front_end_fixture.h"
#include "vm/constants.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace audiotest {
namespace {

// Finds built-ins by name in the function table and calls their handlers as compiled code would,
// so one check covers the registration, the reading of arguments and the result.
class BuiltinsTest : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    // The table is global. Emptying it first leaves the audio entries alone in it, which the exact
    // total in the registration test depends on.
    Function_Clear();
    Audio_RegisterBuiltins();
  }
  void TearDown() override {
    Function_Clear();
    // This finder slot is global as well, so it is set to null before the base fixture tears down
    // and later lookups cannot go through it.
    g_ConstantAssetFinders[CONSTANT_ASSET_SOUND] = nullptr;
    FrontEndTest::TearDown();
  }

  // Builds two sounds over one 0.5 s wave: index 0, snd_a, in group 0 with gain 1.0, and index 1,
  // snd_b, in group 1 ("music") with gain 0.5. Group 1 stays unloaded, which gives the tests a
  // sound that exists but cannot play.
  void StartGame() {
    Start(BuildGame({{"snd_a", 0, "a.wav", 1.0f, 0, 0}, {"snd_b", 0, "b.wav", 0.5f, 1, 0}},
                    {Wave(SinePcm16(8000, 0.5, 440, 0.5), {1, 16, 8000})}, {"audiogroup_default", "music"}));
  }

  // Calls a built-in with numbers; the result starts as the number `preset`.
  RValue Call(const char* name, std::vector<double> numbers = {}, double preset = 0) {
    int id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    RValue result;
    // Written before the call, so a handler that leaves its result alone can be told from one that
    // stores a value: with a preset of 77, reading 77 back means nothing was stored.
    RValue_SetReal(&result, preset);
    // EXPECT_TRUE records a failure without leaving the function, so an unknown name has to return
    // here before its id is used.
    if (id < 0) return result;
    const char* rowName;
    BuiltinFunction handler;
    int argCount;
    Function_GetInfo(id, &rowName, &handler, &argCount);
    std::vector<RValue> args(numbers.size());
    for (size_t i = 0; i < numbers.size(); ++i) RValue_SetReal(&args[i], numbers[i]);
    handler(&result, nullptr, nullptr, int(args.size()), args.data());
    return result;
  }
  double Number(const char* name, std::vector<double> numbers = {}) { return Call(name, std::move(numbers)).val; }
  std::string Text(const char* name, std::vector<double> numbers) {
    RValue r = Call(name, std::move(numbers));
    // The text is copied out first, because r gives up its reference to the string on the next
    // line.
    std::string text = RValue_Kind(&r) == VALUE_STRING && r.pRefString->m_text ? r.pRefString->m_text : "<not a string>";
    RValue_Release(&r);
    return text;
  }
  int ArgCount(const char* name) {
    int id = -1;
    // -99 equals none of the expected counts, so an unregistered name shows up as a failed
    // comparison.
    if (!Function_Find(name, &id)) return -99;
    const char* n;
    BuiltinFunction h;
    int count;
    Function_GetInfo(id, &n, &h, &count);
    return count;
  }
};

TEST_F(BuiltinsTest, RegisteredWithTheirArgumentCounts) {
  EXPECT_EQ(Function_Count(), 135);
  struct Case {
    const char* name;
    int args;
  };
  const Case cases[] = {{"audio_play_sound", 3},     {"audio_play_sound_at", 9},     {"audio_play_sound_on", 4},
                        {"audio_get_listener_info", 0}, {"audio_free_play_queue", 0}, {"audio_play_in_sync_group", 4},
                        {"sound_effect_chorus", 8},  {"MCI_command", 1},             {"cd_play", 2},
                        {"audio_debug", 1},          {"audio_listener_set_orientation", 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ArgCount(c.name), c.args);
  }
}

TEST_F(BuiltinsTest, PlaybackThroughTheTable) {
  StartGame();
  EXPECT_EQ(Number("audio_system"), 1);
  double v = Number("audio_play_sound", {0, 5, 1});
  // Voice ids are numbered from kAudioVoiceBase, which keeps them apart from sound indices;
  // several built-ins below are called with either.
  EXPECT_EQ(v, kAudioVoiceBase + 1);
  EXPECT_EQ(Number("audio_is_playing", {v}), 1);
  EXPECT_EQ(Number("audio_exists", {v}), 1);
  EXPECT_EQ(Text("audio_get_name", {v}), "snd_a");
  EXPECT_EQ(Text("audio_get_name", {99}), "<undefined>");
  EXPECT_EQ(Number("audio_get_type", {0}), 0);
  EXPECT_EQ(Number("audio_get_type", {9}), -1);
  EXPECT_FLOAT_EQ(float(Number("audio_sound_length", {0})), 0.5f);
  Call("audio_sound_pitch", {v, 1000});
  // The requested pitch of 1000 is limited to 256.
  EXPECT_EQ(Number("audio_sound_get_pitch", {v}), 256);
  Call("audio_sound_gain", {0, 0.25, 0});
  EXPECT_EQ(Number("audio_sound_get_gain", {0}), 0.25);
  Call("audio_pause_sound", {v});
  EXPECT_EQ(Number("audio_is_paused", {v}), 1);
  Call("audio_resume_all");
  EXPECT_EQ(Number("audio_is_paused", {v}), 0);
  Call("audio_sound_set_track_position", {v, 0.25});
  EXPECT_NEAR(Number("audio_sound_get_track_position", {v}), 0.25, 1e-3);
  Call("audio_stop_sound", {v});
  EXPECT_EQ(Number("audio_is_playing", {v}), 0);
  // Failures do not share one value: a missing sound gives 0 and an unloaded group gives -1, yet
  // audio_play_sound_at reports the same unloaded group as 0.
  EXPECT_EQ(Number("audio_play_sound", {7, 1, 0}), 0) << "no such sound";
  EXPECT_EQ(Number("audio_play_sound", {1, 1, 0}), -1) << "group 1 not loaded";
  EXPECT_EQ(Number("audio_play_sound_at", {1, 0, 0, 0, 100, 1000, 1, 0, 1}), 0) << "group 1 not loaded";
  EXPECT_GT(Number("audio_play_sound_at", {0, 10, 0, 0, 100, 1000, 1, 0, 1}), kAudioVoiceBase);
  // The source count is twice the channel number: 2 gives 4 and 3 gives 6.
  Call("audio_channel_num", {2});
  EXPECT_EQ(g_AudioSourceCount, 4);
  Call("audio_channel_num", {3});
  EXPECT_EQ(g_AudioSourceCount, 6);
}

TEST_F(BuiltinsTest, SoundNamesResolveAsConstants) {
  StartGame();
  RValue v;
  RValue_SetReal(&v, 0);
  EXPECT_TRUE(Constant_Find("snd_b", &v));
  EXPECT_EQ(v.val, 1);
  // v still holds 1 from the lookup before, so reading -1 shows that the lookup of a missing name
  // wrote a value.
  Constant_Find("snd_missing", &v);
  EXPECT_EQ(v.val, -1);
}

TEST_F(BuiltinsTest, MasksAreUnsigned) {
  StartGame();
  double v = Number("audio_play_sound", {0, 1, 1});
  // 4294967295 is 2^32 - 1, all 32 bits set; read back as a signed int it would come out as -1.
  Call("audio_sound_set_listener_mask", {v, 4294967295.0});
  EXPECT_EQ(Number("audio_sound_get_listener_mask", {v}), 4294967295.0);
  EXPECT_EQ(Number("audio_sound_get_listener_mask", {0}), 1);
  Call("audio_set_listener_mask", {4294967294.0});
  EXPECT_EQ(Number("audio_get_listener_mask"), 4294967294.0);
  EXPECT_EQ(Number("audio_get_listener_count"), 1);
}

TEST_F(BuiltinsTest, GroupsThroughTheTable) {
  StartGame();
  EXPECT_EQ(Number("audio_group_is_loaded", {0}), 1);
  EXPECT_EQ(Number("audio_group_is_loaded", {1}), 0);
  EXPECT_EQ(Number("audio_group_is_loaded", {9}), 0);
  EXPECT_EQ(Number("audio_group_load_progress", {0}), 100);
  EXPECT_EQ(Number("audio_group_load_progress", {1}), 0);
  EXPECT_EQ(Text("audio_group_name", {1}), "music");
  EXPECT_EQ(Text("audio_group_name", {-1}), "<undefined>");
  double v = Number("audio_play_sound", {0, 1, 1});
  Call("audio_group_set_gain", {0, 0.5, 0});
  EXPECT_EQ(Number("audio_sound_get_gain", {0}), 0.5);
  EXPECT_EQ(Number("audio_sound_get_gain", {1}), 0.5) << "group 1's sound keeps its own gain";
  Call("audio_group_stop_all", {0});
  EXPECT_EQ(Number("audio_is_playing", {v}), 0);
}

TEST_F(BuiltinsTest, DeprecatedMusicCallsSaySo) {
  StartGame();
  Call("audio_play_music", {0, 1});
  // With a preset of 5, a result of 0 must have been written by the handler.
  EXPECT_EQ(Call("audio_music_is_playing", {}, 5).val, 0);
  EXPECT_NE(m_console.lines.find("audio_play_music :: deprecated function\n"), std::string::npos);
  EXPECT_NE(m_console.lines.find("audio_music_is_playing :: deprecated function\n"), std::string::npos);
}

TEST_F(BuiltinsTest, NoAudioLeavesEveryResultUntouched) {
  // Set before StartGame, so that start-up already runs without audio.
  Audio_SetDisabled(true);
  StartGame();
  const std::vector<std::pair<const char*, std::vector<double>>> calls = {
      {"audio_system", {}},           {"audio_play_sound", {0, 1, 0}},     {"audio_is_playing", {0}},
      {"audio_exists", {0}},          {"audio_get_type", {0}},             {"audio_sound_length", {0}},
      {"audio_get_name", {0}},        {"audio_sound_get_gain", {0}},       {"audio_sound_get_pitch", {0}},
      {"audio_group_is_loaded", {0}}, {"audio_group_name", {0}},           {"audio_get_listener_mask", {}},
      {"audio_music_is_playing", {}}, {"audio_play_sound_at", {0, 0, 0, 0, 1, 1, 1, 0, 1}},
      {"audio_get_listener_count", {}}, {"audio_sound_get_track_position", {0}},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.first);
    RValue r = Call(c.first, c.second, 77);
    EXPECT_EQ(RValue_Kind(&r), VALUE_REAL);
    EXPECT_EQ(r.val, 77);
  }
  Call("audio_channel_num", {8});
  EXPECT_TRUE(g_AudioSourceIds.empty());
  // The deprecated audio_music_is_playing is among the calls above, so this also shows that its
  // message is held back while audio is disabled.
  EXPECT_TRUE(m_console.lines.empty()) << m_console.lines;
}

}  // namespace
}  // namespace audiotest
