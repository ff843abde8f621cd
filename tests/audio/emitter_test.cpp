// Emitters and the listener: the emitter table and its ids, plays that
// follow their emitter, the listener's maps, bad input, and the speaker
// gains of emitter voices against the distance and panning formulas
// computed independently by python3 with numpy.
#include "audio/audio_emitter.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "front_end_fixture.h"
#include "sox_helpers.h"
#include "vm/rvalue.h"
#include "../support/oracle.h"

namespace audiotest {
namespace {

constexpr float kDc = 0.5f;  // the level of the DC sound
// 800 frames are 1/60 s at 48 kHz.
constexpr int kBlock = 800;

// Sound is produced when a test mixes it by hand, so the tests decide exactly how much audio
// passes between two ticks and can read the samples.
class EmitterTest : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    // Has to be in place before StartSounds starts the game, so that the game gets this device.
    ALc_SetOutputDeviceFactory(&ThreadlessFloatDevice);
    Audio_InstallEmitterHooks();
  }

  // Sound 0: one second of DC at half scale, 48 kHz mono (the device rate,
  // so no resampling); sound 1: 0.1 s of a tone.
  void StartSounds() {
    std::vector<uint8_t> dc;
    for (int i = 0; i < 48000; ++i) {
      // 0.5 * 32768 is 16384, or 0x4000, stored low byte first as 0x00 0x40. A constant level
      // makes a speaker's gain readable from a single sample.
      int16_t s = int16_t(kDc * 32768);
      dc.push_back(uint8_t(s));
      dc.push_back(uint8_t(uint16_t(s) >> 8));
    }
    Start(BuildGame({{"dc", 0, "dc.wav", 1.0f, 0, 0}, {"short", 0, "short.wav", 1.0f, 0, 1}},
                    {Wave(dc, {1, 16, 48000}), Wave(SinePcm16(8000, 0.1, 440, 0.5), {1, 16, 8000})}));
  }

  // One tick, then two mixed blocks (the first lets any gain ramp settle);
  // the last frame's left and right divided by the DC level.
  std::pair<float, float> TickAndMeasure() {
    // The tick comes first because it carries emitter positions over to the playing sources.
    Audio_Tick();
    std::vector<float> out(size_t(kBlock) * 2);
    for (int b = 0; b < 2; ++b) {
      // Cleared for both blocks, so the frame read at the end holds the second block alone.
      std::fill(out.begin(), out.end(), 0.0f);
      ALu_Mix(Device(), out.data(), kBlock);
      ALu_AdvanceSources(Device(), kBlock);
    }
    // The last frame is number 799, at out[1598] and out[1599]. Dividing by the DC level leaves
    // the plain gain of each speaker: a sample of 0.25 means a gain of 0.5.
    return {out[size_t(kBlock - 1) * 2] / kDc, out[size_t(kBlock - 1) * 2 + 1] / kDc};
  }

  // p starts unset, so the checks with bad ids also rely on the getter itself writing zeros.
  static std::vector<float> Position(int32_t e) {
    float p[3];
    Audio_GetEmitterPosition(e, p);
    return {p[0], p[1], p[2]};
  }
};

// A number field of a ds_map, NaN when the key is missing or not a number.
double MapNumber(int32_t map, const char* key) {
  CDS_Map* m = DsMap_Get(map);
  // NaN compares unequal to everything, itself included, so a missing key makes any EXPECT_EQ on
  // the result fail.
  if (m == nullptr) return NAN;
  RValue k{};
  RValue_SetString(&k, key);
  DsMapEntry* e = m->Find(&k);
  // The key can go before the entry is read, because e refers to the map's own entry and not to k.
  RValue_Free(&k);
  return e != nullptr && RValue_Kind(&e->value) == VALUE_REAL ? e->value.val : NAN;
}

std::string MapText(int32_t map, const char* key) {
  CDS_Map* m = DsMap_Get(map);
  // The bracketed texts tell a missing map from a missing or non-text entry in the failure
  // message.
  if (m == nullptr) return "<no map>";
  RValue k{};
  RValue_SetString(&k, key);
  DsMapEntry* e = m->Find(&k);
  RValue_Free(&k);
  if (e == nullptr || RValue_Kind(&e->value) != VALUE_STRING) return "<no text>";
  return e->value.pRefString->m_text;
}

TEST_F(EmitterTest, TableIdsDefaultsAndReuse) {
  StartSounds();
  int32_t a = Audio_CreateEmitter();
  int32_t b = Audio_CreateEmitter();
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  // Gives each property a value other than its default, so the checks after the id is reused show
  // a real reset and not leftovers.
  Audio_SetEmitterPosition(a, 1, 2, 3);
  Audio_SetEmitterVelocity(a, 4, 5, 6);
  Audio_SetEmitterFalloff(a, 7, 8, 9);
  Audio_SetEmitterGain(a, 0.25f);
  Audio_SetEmitterPitch(a, 2);
  Audio_SetEmitterListenerMask(a, 6);
  // A negative gain or pitch is dropped, leaving the earlier 0.25 and 2 in place; it is not
  // limited to 0.
  Audio_SetEmitterGain(a, -1);
  EXPECT_FLOAT_EQ(Audio_GetEmitterGain(a), 0.25f) << "a negative gain is ignored";
  Audio_SetEmitterPitch(a, -1);
  EXPECT_FLOAT_EQ(Audio_GetEmitterPitch(a), 2.0f) << "a negative pitch is ignored";
  Audio_FreeEmitter(a);
  EXPECT_FALSE(Audio_EmitterExists(a));
  EXPECT_TRUE(Audio_EmitterExists(b));
  EXPECT_EQ(Audio_CreateEmitter(), a) << "a freed id is reused";
  EXPECT_TRUE(Audio_EmitterExists(a));
  CAudioEmitter* e = g_AudioEmitters[size_t(a)];
  EXPECT_EQ(Position(a), (std::vector<float>{0, 0, 0}));
  float v[3];
  Audio_GetEmitterVelocity(a, v);
  EXPECT_EQ(v[0] + v[1] + v[2], 0.0f);
  EXPECT_FLOAT_EQ(e->falloffReference, 100.0f);
  EXPECT_FLOAT_EQ(e->falloffMax, 100000.0f);
  EXPECT_FLOAT_EQ(e->falloffFactor, 1.0f);
  EXPECT_FLOAT_EQ(Audio_GetEmitterGain(a), 1.0f);
  EXPECT_FLOAT_EQ(Audio_GetEmitterPitch(a), 1.0f);
  EXPECT_EQ(Audio_GetEmitterListenerMask(a), 1);

  // Growth by eight: slot 2 is made, 3..7 stay null until needed.
  for (int i = 2; i < 8; ++i) EXPECT_EQ(Audio_CreateEmitter(), i);
  // Ids 0 to 7 exactly fill the first eight slots, so the next emitter, id 8, makes the table grow
  // to 16.
  EXPECT_EQ(g_AudioEmitters.size(), 8u);
  EXPECT_EQ(Audio_CreateEmitter(), 8);
  // An ASSERT, because the next line indexes slot 9 and a table that had not grown would be read
  // out of bounds.
  ASSERT_EQ(g_AudioEmitters.size(), 16u);
  ASSERT_EQ(g_AudioEmitters[9], nullptr);
  // Emitter 8 lies next to the null slot 9. Its gain is read again after the loop to show that
  // calls with bad ids did not touch it.
  Audio_SetEmitterGain(8, 0.5f);
  struct Bad {
    const char* name;
    // Covers the ways an id can be bad: below the table, one past its last index of 15, and inside
    // the table but without a record.
    int32_t id;
  } kBad[] = {{"negative", -1}, {"the table size", 16}, {"a null slot after growth", 9}};
  for (const Bad& c : kBad) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Audio_EmitterExists(c.id));
    Audio_SetEmitterPosition(c.id, 1, 1, 1);
    Audio_SetEmitterGain(c.id, 0.5f);
    Audio_SetEmitterFalloff(c.id, 1, 2, 3);
    Audio_SetEmitterListenerMask(c.id, 4);
    Audio_FreeEmitter(c.id);
    EXPECT_EQ(Position(c.id), (std::vector<float>{0, 0, 0}));
    // The neutral results differ: gain reads 0, while pitch and listener mask read 1.
    EXPECT_EQ(Audio_GetEmitterGain(c.id), 0.0f);
    EXPECT_EQ(Audio_GetEmitterPitch(c.id), 1.0f);
    EXPECT_EQ(Audio_GetEmitterListenerMask(c.id), 1);
    m_console.lines.clear();
    EXPECT_EQ(Audio_PlaySound(c.id, 0, 0, 1), -1);
  }
  EXPECT_EQ(g_AudioEmitters[9], nullptr) << "no record was made for the null slot";
  EXPECT_FLOAT_EQ(Audio_GetEmitterGain(8), 0.5f);
  EXPECT_EQ(Audio_CreateEmitter(), 9) << "the first null slot is filled next";
}

TEST_F(EmitterTest, PlaysOnEmitters) {
  StartSounds();
  int32_t e = Audio_CreateEmitter();
  // A missing sound on a live emitter returns 0, whereas an inactive emitter returns -1 even for a
  // sound that exists.
  EXPECT_EQ(Audio_PlaySound(e, 7, 0, 1), 0) << "no such sound";
  EXPECT_NE(m_console.lines.find("Error: no sound exists for soundid 7\n"), std::string::npos);
  Audio_FreeEmitter(e);
  EXPECT_EQ(Audio_PlaySound(e, 0, 0, 1), -1) << "an inactive emitter";
  EXPECT_NE(m_console.lines.find("Audio_PlaySound Attempting to play sound on inactive emitter 0\n"),
            std::string::npos);
  e = Audio_CreateEmitter();
  // Set before the play, since the voice takes over the emitter's settings when it starts. The
  // checks that follow read them back from the voice and its engine source.
  Audio_SetEmitterListenerMask(e, 2);
  Audio_SetEmitterGain(e, 0.5f);
  Audio_SetEmitterPitch(e, 1.5f);
  Audio_SetEmitterFalloff(e, 10, 20, 3);
  int32_t v = Audio_PlaySound(e, 0, 1, 1);
  ASSERT_GE(v, kAudioVoiceBase);
  SAudioVoice* voice = VoiceOf(v);
  EXPECT_EQ(voice->emitter, g_AudioEmitters[size_t(e)]);
  EXPECT_EQ(voice->listenerMask, 2);
  ALuint source = Audio_VoiceSource(voice);
  float ref = 0, max = 0, factor = 0, pitch = 0;
  alGetSourcef(source, AL_REFERENCE_DISTANCE, &ref);
  alGetSourcef(source, AL_MAX_DISTANCE, &max);
  alGetSourcef(source, AL_ROLLOFF_FACTOR, &factor);
  alGetSourcef(source, AL_PITCH, &pitch);
  EXPECT_EQ(std::vector<float>({ref, max, factor, pitch}), std::vector<float>({10, 20, 3, 1.5f}));
  // The emitter's 0.5 times the sound's own gain of 1.0.
  EXPECT_FLOAT_EQ(SourceGain(v), 0.5f);

  // Falloff and pitch reach the playing voice at once, the mask does not.
  Audio_SetEmitterFalloff(e, 11, 22, 2);
  Audio_SetEmitterPitch(e, 0.5f);
  Audio_SetEmitterListenerMask(e, 4);
  alGetSourcef(source, AL_REFERENCE_DISTANCE, &ref);
  alGetSourcef(source, AL_PITCH, &pitch);
  EXPECT_FLOAT_EQ(ref, 11);
  EXPECT_FLOAT_EQ(pitch, 0.5f);
  EXPECT_EQ(voice->listenerMask, 2);

  // Position follows at the next tick, not before.
  Audio_SetEmitterPosition(e, 5, 6, 7);
  // p points into the live source, so the comparison after the tick sees the new position without
  // another lookup.
  const float* p = alcGetCurrentContext()->FindSource(source)->position;
  EXPECT_EQ(p[0], 0.0f);
  Audio_Tick();
  EXPECT_EQ(std::vector<float>(p, p + 3), std::vector<float>({5, 6, 7}));
}

TEST_F(EmitterTest, AFinishedVoiceLeavesTheListAndLetsGoOfItsBuffer) {
  StartSounds();
  int32_t e = Audio_CreateEmitter();
  // The third argument is the loop flag. With 0 the sound ends by itself, unlike the looping plays
  // in the other tests.
  int32_t v = Audio_PlaySound(e, 1, 0, 1);
  SAudioVoice* voice = VoiceOf(v);
  // 48000 frames are a full second at the device rate, well past the sound's 0.1 s.
  Mix(48000);  // the 0.1 s sound has ended
  ASSERT_EQ(State(v), AL_STOPPED);
  Audio_Tick();
  CAudioEmitter* emitter = g_AudioEmitters[size_t(e)];
  // The slot is set to null and not erased, so the list keeps its size and code that walks it must
  // expect null entries.
  EXPECT_EQ(emitter->voices.size(), 1u);
  EXPECT_EQ(emitter->voices[0], nullptr) << "the finished voice left the list";
  EXPECT_EQ(voice->emitter, nullptr);
  EXPECT_FALSE(voice->active);
  ALuint buffer = ALuint(Audio_GetSound(1)->engineBuffer);
  // Clears any earlier error, so the check after the delete reports on that call alone. OpenAL
  // refuses to delete a buffer that is still attached to a source.
  alGetError();
  alDeleteBuffers(1, &buffer);
  EXPECT_EQ(alGetError(), AL_NO_ERROR) << "the released voice's source still held the buffer";
  // The buffer was deleted behind the front end's back, so the sound must no longer refer to it.
  Audio_GetSound(1)->engineBuffer = -1;
  int32_t plain = Audio_PlaySoundSimple(0, 1, 0);
  EXPECT_EQ(VoiceOf(plain), voice) << "the voice serves any play";
  EXPECT_EQ(voice->emitter, nullptr);
}

TEST_F(EmitterTest, AStolenOggVoiceLeavesItsEmitter) {
  // A streamer that releases nothing at once, as a running stream does.
  g_AudioOggHooks.playSound = [](int32_t, CAudioSound*, bool, float, int32_t) { return 0; };
  g_AudioOggHooks.stop = [](int32_t) {};
  StartSounds();
  // Marks the sound as compressed, so its plays go through the streamer hooks installed above.
  Audio_GetSound(0)->compressed = 1;
  Audio_SetChannelCount(4);
  int32_t e = Audio_CreateEmitter();
  Audio_SetEmitterGain(e, 0.25f);
  // Four looping plays at priority 1 use up the four channels, so the next play has to take a
  // voice that is in use.
  for (int i = 0; i < 4; ++i) ASSERT_GE(Audio_PlaySound(e, 0, 1, 1), kAudioVoiceBase);
  // Priority 5 beats the 1 of the running voices, so this play steals one of them.
  int32_t plain = Audio_PlaySoundSimple(0, 5, 1);
  SAudioVoice* stolen = VoiceOf(plain);
  ASSERT_NE(stolen, nullptr);
  EXPECT_EQ(stolen->emitter, nullptr) << "the plain play would follow the emitter and take its gain";
  // The link has to be cut on both sides: the voice forgets its emitter, and the emitter's list no
  // longer holds the voice. Otherwise later changes to the emitter would reach an unrelated play.
  for (SAudioVoice* v : g_AudioEmitters[size_t(e)]->voices) EXPECT_NE(v, stolen);
}

TEST_F(EmitterTest, FreeSoftStopsAndTheVoiceIsReleasedTwoTicksLater) {
  StartSounds();
  int32_t e = Audio_CreateEmitter();
  int32_t v = Audio_PlaySound(e, 0, 1, 1);
  SAudioVoice* voice = VoiceOf(v);
  // Freeing an emitter mutes its voice at once but releases it later. The countdown starts at 1,
  // the first tick leaves the voice active, and the second releases it.
  Audio_FreeEmitter(e);
  EXPECT_EQ(SourceGain(v), 0.0f) << "silent at once";
  EXPECT_EQ(voice->stopCountdown, 1);
  // The id is handed out again before the old voice is released, so a new emitter can start with a
  // voice in its list that it did not play.
  EXPECT_EQ(Audio_CreateEmitter(), e);
  EXPECT_EQ(g_AudioEmitters[size_t(e)]->voices[0], voice) << "kept listed until released";
  Audio_Tick();
  EXPECT_TRUE(voice->active);
  Audio_Tick();
  EXPECT_FALSE(voice->active);
  EXPECT_EQ(g_AudioEmitters[size_t(e)]->voices[0], nullptr);
}

TEST_F(EmitterTest, ListenerMapsGainAndModels) {
  StartSounds();
  Audio_SetListenerPosition(0, 1, 2, 3);
  Audio_SetListenerVelocity(0, 4, 5, 6);
  Audio_SetListenerOrientation(0, 0, 0, -1, 0, -1, 0);
  Audio_SetListenerPosition(1, 9, 9, 9);  // only listener 0 acts
  int32_t data = Audio_GetListenerData(0);
  ASSERT_GE(data, 0);
  const std::pair<const char*, double> kData[] = {
      {"x", 1},        {"y", 2},        {"z", 3},         {"vx", 4},   {"vy", 5},    {"vz", 6},
      {"lookat_x", 0}, {"lookat_y", 0}, {"lookat_z", -1}, {"up_x", 0}, {"up_y", -1}, {"up_z", 0}};
  // Each entry is compared by name, so two swapped components, such as lookat_z and up_y, would
  // not go unnoticed if their values differed.
  for (const auto& [key, value] : kData) EXPECT_EQ(MapNumber(data, key), value) << key;
  EXPECT_EQ(Audio_GetListenerData(1), -1);
  int32_t info = Audio_GetListenerInfo(0);
  ASSERT_GE(info, 0);
  EXPECT_EQ(MapText(info, "name"), "default");
  EXPECT_EQ(MapNumber(info, "mask"), 1);
  EXPECT_EQ(MapNumber(info, "index"), 0);
  EXPECT_EQ(Audio_GetListenerInfo(1), -1);
  EXPECT_EQ(Audio_GetListenerCount(), 1);

  Audio_SetMasterGain(0, 0.5f);
  EXPECT_FLOAT_EQ(Audio_GetMasterGain(0), 0.5f);
  // Unlike an emitter, which ignores a negative gain, the listener takes it as 0.
  Audio_SetMasterGain(0, -2);
  EXPECT_EQ(Audio_GetMasterGain(0), 0.0f) << "a negative gain becomes 0";
  // Setting the gain of listener 1 has no effect: it reads 0, and listener 0 stays at 0 instead of
  // becoming 0.7.
  Audio_SetMasterGain(1, 0.7f);
  EXPECT_EQ(Audio_GetMasterGain(1), 0.0f);
  EXPECT_EQ(Audio_GetMasterGain(0), 0.0f);

  Audio_SetFalloffModel(3);
  EXPECT_EQ(alcGetCurrentContext()->distanceModel, AL_LINEAR_DISTANCE);
  m_console.lines.clear();
  // Valid models run from 0 to 6, so 7 is the first unknown one.
  Audio_SetFalloffModel(7);
  EXPECT_EQ(m_console.lines, "Attempting to set audio falloff to unknown model\n");
  EXPECT_EQ(alcGetCurrentContext()->distanceModel, AL_LINEAR_DISTANCE) << "the current model is kept";
  Audio_SetFalloffModel(0);
  EXPECT_EQ(alcGetCurrentContext()->distanceModel, AL_NONE);
}

TEST_F(EmitterTest, ValuesThatAreNotFiniteChangeNothing) {
  StartSounds();
  int32_t e = Audio_CreateEmitter();
  // The starting values differ from the defaults, so a bad call that reset a property would be
  // noticed as well as one that stored NaN or infinity.
  Audio_SetEmitterPosition(e, -150, 0, 80);
  Audio_SetEmitterFalloff(e, 50, 1000, 1);
  Audio_SetEmitterGain(e, 0.8f);
  Audio_SetListenerPosition(0, 10, 0, 0);
  Audio_SetMasterGain(0, 0.9f);
  Audio_PlaySound(e, 0, 1, 1);
  std::pair<float, float> before = TickAndMeasure();
  ASSERT_GT(before.first, 0.01f);
  for (float bad : {NAN, INFINITY, -INFINITY}) {
    SCOPED_TRACE(bad);
    // One bad component drops the whole call: the position must stay (-150, 0, 80), not become (0,
    // 0, 0) or take over the finite parts.
    Audio_SetEmitterPosition(e, bad, 0, 0);
    Audio_SetEmitterPosition(e, 0, 0, bad);
    Audio_SetEmitterVelocity(e, 0, bad, 0);
    Audio_SetEmitterFalloff(e, bad, 1000, 1);
    Audio_SetEmitterFalloff(e, 50, 1000, bad);
    Audio_SetEmitterGain(e, bad);
    Audio_SetEmitterPitch(e, bad);
    Audio_SetListenerPosition(0, bad, 0, 0);
    Audio_SetListenerVelocity(0, 0, 0, bad);
    Audio_SetListenerOrientation(0, 0, 0, bad, 0, 1, 0);
    Audio_SetListenerOrientation(0, 0, 0, 1, bad, 1, 0);
    Audio_SetMasterGain(0, bad);
    EXPECT_EQ(Position(e), (std::vector<float>{-150, 0, 80}));
    float v[3];
    Audio_GetEmitterVelocity(e, v);
    EXPECT_EQ(std::vector<float>(v, v + 3), (std::vector<float>{0, 0, 0}));
    EXPECT_FLOAT_EQ(Audio_GetEmitterGain(e), 0.8f);
    EXPECT_FLOAT_EQ(Audio_GetEmitterPitch(e), 1.0f);
    EXPECT_FLOAT_EQ(Audio_GetMasterGain(0), 0.9f);
    int32_t data = Audio_GetListenerData(0);
    EXPECT_EQ(MapNumber(data, "x"), 10);
    EXPECT_EQ(MapNumber(data, "vz"), 0);
    EXPECT_EQ(MapNumber(data, "lookat_z"), 1);
    EXPECT_EQ(MapNumber(data, "up_x"), 0);
    // Audio_GetListenerData makes a new map that belongs to the caller, so the loop destroys it in
    // each round.
    DsMap_Destroy(data);
    // The stored values could be right while a bad one had already reached the engine, so the
    // mixed output is compared as well.
    std::pair<float, float> after = TickAndMeasure();
    EXPECT_FLOAT_EQ(after.first, before.first);
    EXPECT_FLOAT_EQ(after.second, before.second);
  }
}

TEST_F(EmitterTest, NoAudioGivesNeutralResults) {
  // Set before the game starts; the calls below then return their neutral values and print
  // nothing, even for the unknown model 7.
  Audio_SetDisabled(true);
  StartSounds();
  EXPECT_EQ(Audio_CreateEmitter(), -1);
  EXPECT_FALSE(Audio_EmitterExists(0));
  EXPECT_EQ(Audio_PlaySound(0, 0, 0, 1), -1);
  EXPECT_EQ(Audio_GetListenerData(0), -1);
  EXPECT_EQ(Audio_GetMasterGain(0), 0.0f);
  Audio_SetFalloffModel(7);
  EXPECT_TRUE(m_console.lines.empty()) << m_console.lines;
}


// A placed emitter for the oracle (emitter_model.py, written from the
// distance and panning rules with numpy), which gets the same numbers.
struct GainCase {
  const char* name;
  float listener[3], at[3], up[3];
  float emitter[3];
  float ref, max, factor;
  int model;
  float gain, master;
};

std::vector<GainCase> GainCases() {
  // The emitter is 300 units ahead with reference 100, factor 1 and model 1, inverse distance. The
  // attenuation is 100 / (100 + 1 * (300 - 100)), or 1/3, before panning.
  const GainCase base = {"", {0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 0, 300}, 100, 100000, 1, 1, 1, 1};
  std::vector<GainCase> cases;
  // Copies the base and lets edit change what differs. The case stores the name as a bare pointer,
  // so it must outlive the list; that is why the names are literals or static arrays.
  auto add = [&](const char* name, auto edit) {
    GainCase c = base;
    c.name = name;
    edit(c);
    cases.push_back(c);
  };
  auto at = [](float (&v)[3], float x, float y, float z) {
    v[0] = x;
    v[1] = y;
    v[2] = z;
  };
  add("ahead", [](GainCase&) {});
  add("right (-x with the default orientation)", [&](GainCase& c) { at(c.emitter, -300, 0, 0); });
  add("+x is heard on the left", [&](GainCase& c) { at(c.emitter, 300, 0, 0); });
  add("behind", [&](GainCase& c) { at(c.emitter, 0, 0, -300); });
  add("above", [&](GainCase& c) { at(c.emitter, 0, 300, 0); });
  add("at the listener", [&](GainCase& c) { at(c.emitter, 0, 0, 0); });
  add("diagonal", [&](GainCase& c) { at(c.emitter, -210, 40, 130); });
  // The clamped model treats the distance 200000 as the maximum of 1000, so the attenuation is 100
  // / (100 + 900) = 0.1 and not 0.0005.
  add("past max, clamped", [&](GainCase& c) {
    at(c.emitter, 0, 0, 200000);
    c.max = 1000;
    c.model = 2;
  });
  // The offset (-30, 0, 40) is 50 units long, half the reference distance. The inverse formula
  // then gives 100 / (100 - 50) = 2, so this case shows how values above 1 are handled.
  add("inside ref", [&](GainCase& c) { at(c.emitter, -30, 0, 40); });
  add("listener moved and turned", [&](GainCase& c) {
    at(c.listener, 100, 0, 50);
    at(c.at, 0, 0, -1);
    at(c.emitter, -120, 20, -170);
  });
  add("listener turned to +x, up tilted", [&](GainCase& c) {
    at(c.at, 1, 0, 0.2f);
    at(c.up, 0, 1, 0.1f);
    at(c.emitter, 250, -30, 90);
  });
  // The two gains multiply, 0.6 * 0.7 = 0.42, on top of distance and panning.
  add("emitter and master gain", [&](GainCase& c) {
    at(c.emitter, -90, 0, 160);
    c.gain = 0.6f;
    c.master = 0.7f;
  });
  static const char* kModelNames[] = {"model 0", "model 1", "model 2", "model 3", "model 4", "model 5", "model 6"};
  static const char* kRefAboveMax[] = {"model 0 ref > max", "model 1 ref > max", "model 2 ref > max",
                                       "model 3 ref > max", "model 4 ref > max", "model 5 ref > max",
                                       "model 6 ref > max"};
  for (int m = 0; m <= 6; ++m) {
    add(kModelNames[m], [&](GainCase& c) {
      at(c.emitter, -240, 0, 330);
      c.max = 700;
      c.model = m;
    });
    // The offset (-180, 0, 240) is exactly 300 long, between the maximum of 200 and the reference
    // of 500. With the limits in reverse order, the result depends on the order in which a model
    // clamps and divides.
    add(kRefAboveMax[m], [&](GainCase& c) {
      at(c.emitter, -180, 0, 240);
      c.ref = 500;
      c.max = 200;
      c.model = m;
    });
  }
  static const char* kFactorNames[] = {"inverse factor 0", "inverse factor 1", "inverse factor 2",
                                       "linear factor 0",  "linear factor 1",  "linear factor 2",
                                       "exponent factor 0", "exponent factor 1", "exponent factor 2"};
  int n = 0;
  // Models 1, 3 and 5 are the unclamped inverse, linear and exponent forms. The two loops must run
  // in the order of kFactorNames, since n simply counts through it.
  for (int m : {1, 3, 5}) {
    for (float f : {0.0f, 1.0f, 2.0f}) {
      add(kFactorNames[n++], [&](GainCase& c) {
        at(c.emitter, 70, 0, 260);
        c.max = 900;
        c.factor = f;
        c.model = m;
      });
    }
  }
  return cases;
}

TEST_F(EmitterTest, SpeakerGainsFollowTheFormulas) {
  REQUIRE_PROGRAM("python3", "python3");
  REQUIRE_PYTHON_MODULE("numpy", "python3-numpy");
  std::vector<GainCase> cases = GainCases();
  std::string dir = soxtest::MakeTempDir("emitter_gains");
  ASSERT_FALSE(dir.empty());
  {
    // The enclosing braces close the stream, so the file is complete before python reads it.
    std::ofstream in(dir + "/cases.txt");
    for (const GainCase& c : cases) {
      // A line holds twelve coordinates followed by six single values; the model script reads them
      // by position, so the order must agree on both sides.
      for (const float* v : {c.listener, c.at, c.up, c.emitter}) in << v[0] << " " << v[1] << " " << v[2] << " ";
      in << c.ref << " " << c.max << " " << c.factor << " " << c.model << " " << c.gain << " " << c.master << "\n";
    }
  }
  std::istringstream expected(
      soxtest::Shell("/usr/bin/python3 '" EMITTER_MODEL_PY "' < " + dir + "/cases.txt; rm -rf " + dir));

  StartSounds();
  for (const GainCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays NaN once the script's output has run out. Results are read in the order the cases were
    // written, so the loop must not skip a case.
    double left = NAN, right = NAN;
    expected >> left >> right;
    ASSERT_FALSE(std::isnan(left)) << "the oracle gave no line";
    // Silences the looping sound of the case before, which would otherwise add to this
    // measurement.
    Audio_StopAll(true);
    // Listener, master gain and falloff model are global and outlast a case, so all of them are
    // set again here.
    Audio_SetListenerPosition(0, c.listener[0], c.listener[1], c.listener[2]);
    Audio_SetListenerOrientation(0, c.at[0], c.at[1], c.at[2], c.up[0], c.up[1], c.up[2]);
    Audio_SetMasterGain(0, c.master);
    Audio_SetFalloffModel(c.model);
    int32_t e = Audio_CreateEmitter();
    Audio_SetEmitterPosition(e, c.emitter[0], c.emitter[1], c.emitter[2]);
    Audio_SetEmitterFalloff(e, c.ref, c.max, c.factor);
    Audio_SetEmitterGain(e, c.gain);
    ASSERT_GE(Audio_PlaySound(e, 0, 1, 1), kAudioVoiceBase);
    auto [l, r] = TickAndMeasure();
    EXPECT_NEAR(l, left, 1e-4) << "left";
    EXPECT_NEAR(r, right, 1e-4) << "right";
    // Hands the id back, so the cases keep reusing a slot and the table does not grow with them.
    Audio_FreeEmitter(e);
  }
}

}  // namespace
}  // namespace audiotest
