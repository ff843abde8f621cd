// Voices: finding and stealing, soft and hard stops, fades, pitch, pause,
// track position and length; start-up flags and the shutdown cycle.
#include "audio/audio_emitter.h"
#include "front_end_fixture.h"

namespace audiotest {
namespace {

// Plays sounds through the public audio calls and checks both the voice pool and what the OpenAL
// sources report. A typical test builds a two-sound game, keeps the voice id that a play returns,
// and uses it to reach the pool entry (VoiceOf) or the source (State, SourceGain). The same calls
// also accept sound ids, so many checks ask about both kinds. Fades and soft stops advance with
// Audio_Tick, while playback advances with Mix. The pool, the hooks and the room speed are
// globals, so set-up done before a start or a play has to stay before it.
class VoiceTest : public FrontEndTest {
 protected:
  // Sound 0: 1 s at 44100 Hz; sound 1: 0.1 s at 8000 Hz.
  void StartTwoSounds() {
    // The last number of each spec picks its entry in the wave list, so both lists must keep the
    // same order. Length, rate and gain differ between the two sounds, which lets a test tell
    // which one a voice plays.
    Start(BuildGame({{"long", 0, "long.wav", 1.0f, 0, 0}, {"short", 0, "short.wav", 0.5f, 0, 1}},
                    {Wave(SinePcm16(44100, 1.0, 440, 0.5)), Wave(SinePcm16(8000, 0.1, 440, 0.5), {1, 16, 8000})}));
  }
};

TEST_F(VoiceTest, PlayReturnsIdsAndSetsTheSourceUp) {
  StartTwoSounds();
  int32_t a = Audio_PlaySoundSimple(1, 3, 1);
  int32_t b = Audio_PlaySoundSimple(1, 3, 0);
  // Exact ids hold only because these are the first two plays after the start: numbering begins
  // one above kAudioVoiceBase.
  EXPECT_EQ(a, kAudioVoiceBase + 1);
  EXPECT_EQ(b, kAudioVoiceBase + 2);
  EXPECT_EQ(State(a), AL_PLAYING);
  EXPECT_TRUE(Audio_IsPlaying(a));
  EXPECT_TRUE(Audio_IsPlaying(1)) << "by sound id";
  EXPECT_FALSE(Audio_IsPlaying(0));
  EXPECT_TRUE(Audio_Exists(a));
  EXPECT_STREQ(Audio_GetName(a), "short");
  EXPECT_FLOAT_EQ(SourceGain(a), 0.5f) << "the sound's gain";
  // Starts at -1, so a query that writes nothing cannot pass for a looping value.
  ALint looping = -1;
  alGetSourcei(Audio_VoiceSource(VoiceOf(a)), AL_LOOPING, &looping);
  EXPECT_EQ(looping, 1);
  // An unknown sound id gives 0, while a full pool gives -1, so a caller must test for an id above
  // 0.
  EXPECT_EQ(Audio_PlaySoundSimple(7, 1, 0), 0);
  EXPECT_NE(m_console.lines.find("Error: no sound exists for soundid 7"), std::string::npos);
}

TEST_F(VoiceTest, FinishedPlainVoicesAreReused) {
  StartTwoSounds();
  int32_t a = Audio_PlaySoundSimple(1, 1, 0);
  SAudioVoice* first = VoiceOf(a);
  Mix(48000);  // the 0.1 s sound has ended
  EXPECT_EQ(State(a), AL_STOPPED);
  EXPECT_FALSE(Audio_IsPlaying(a));
  int32_t b = Audio_PlaySoundSimple(0, 1, 0);
  EXPECT_EQ(VoiceOf(b), first) << "the finished voice is released and taken again";
  // The pool grows on demand. Had the finished voice not been reused, the second play would have
  // made the size 2.
  EXPECT_EQ(g_AudioVoices.size(), 1u);
  EXPECT_STREQ(Audio_GetName(a), "<undefined>") << "a voice id that no longer plays";
}

TEST_F(VoiceTest, AFullPoolStealsOnlyStrictlyLowerPriorities) {
  StartTwoSounds();
  // Looping keeps all 128 voices busy, so no later play can find a finished one and must steal or
  // fail.
  for (int i = 0; i < 128; ++i) ASSERT_GT(Audio_PlaySoundSimple(0, 5, 1), 0);
  EXPECT_EQ(g_AudioVoices.size(), 128u);
  EXPECT_EQ(Audio_PlaySoundSimple(0, 5, 1), -1) << "equal priority is not stolen";
  SAudioVoice* first = g_AudioVoices[0];
  // Copied before the steal, because the same SAudioVoice object carries a new id afterwards.
  int32_t oldId = first->voiceId;
  int32_t stolen = Audio_PlaySoundSimple(1, 6, 0);
  EXPECT_EQ(VoiceOf(stolen), first) << "the first voice of the lowest priority";
  EXPECT_FALSE(Audio_IsPlaying(oldId));
  EXPECT_EQ(first->soundId, 1);
}

TEST_F(VoiceTest, StealingTable) {
  struct Case {
    const char* name;
    std::vector<float> busy;  // priorities of the 4 busy voices
    float wanted;
    int victim;  // pool index taken, -1 none
  };
  // The search keeps a candidate and replaces it only with a strictly lower priority. In the last
  // row 1 is below the wanted 2, so index 0 is the candidate; 4 is passed over, 0.5 takes its
  // place, and 2 is not lower, which leaves index 2.
  const Case cases[] = {
      {"lowest wins", {5, 3, 4, 6}, 9, 1},
      {"ties keep the earlier voice", {5, 2, 2, 6}, 3, 1},
      {"only strictly lower", {5, 5, 5, 5}, 5, -1},
      {"a lower bar still finds the lowest", {1, 4, 0.5f, 2}, 2, 2},
  };
  StartTwoSounds();
  Audio_SetChannelCount(4);
  ASSERT_EQ(g_AudioSourceCount, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every voice must be free before the refill, since the victim index assumes that busy[i] sits
    // in pool slot i.
    Audio_StopAll(true);
    for (float p : c.busy) ASSERT_GT(Audio_PlaySoundSimple(0, p, 1), 0);
    int32_t id = Audio_PlaySoundSimple(0, c.wanted, 1);
    if (c.victim < 0) {
      EXPECT_EQ(id, -1);
    } else {
      EXPECT_EQ(VoiceOf(id), g_AudioVoices[size_t(c.victim)]);
    }
  }
}

TEST_F(VoiceTest, OggVoicesAreStolenOnlyForOggSounds) {
  // Stub streamer: it accepts the play and does nothing, so sound 1 can be marked compressed
  // without any Ogg data.
  g_AudioOggHooks.playSound = [](int32_t, CAudioSound*, bool, float, int32_t) { return 0; };
  g_AudioOggHooks.stop = [](int32_t) {};
  StartTwoSounds();
  Audio_GetSound(1)->compressed = 1;
  Audio_SetChannelCount(4);
  int32_t ogg = Audio_PlaySoundSimple(1, 1, 1);
  for (float p : {3.0f, 4.0f, 5.0f}) ASSERT_GT(Audio_PlaySoundSimple(0, p, 1), 0);
  SAudioVoice* oggVoice = VoiceOf(ogg);
  ASSERT_TRUE(oggVoice->oggVoice);
  // The pool holds priorities 1 (Ogg), 3, 4 and 5. The Ogg voice is lowest, but a plain play skips
  // it and takes the 3 in slot 1. That slot then holds 6, so the Ogg play that follows finds 1 as
  // the lowest.
  EXPECT_EQ(VoiceOf(Audio_PlaySoundSimple(0, 6, 1)), g_AudioVoices[1]) << "a plain play passes the Ogg voice over";
  EXPECT_EQ(VoiceOf(Audio_PlaySoundSimple(1, 6, 1)), oggVoice) << "an Ogg play may take it";
}

TEST_F(VoiceTest, SoftStopIsSilentAtOnceAndReleasedTwoTicksLater) {
  StartTwoSounds();
  int32_t v = Audio_PlaySoundSimple(0, 1, 1);
  SAudioVoice* voice = VoiceOf(v);
  Audio_Tick();
  // Without the at-once flag a stop only mutes the voice and marks it as stopping. The source runs
  // on through the next tick and is released by the one after.
  Audio_StopSound(v);
  EXPECT_FLOAT_EQ(SourceGain(v), 0.0f);
  EXPECT_FALSE(Audio_IsPlaying(v)) << "stopping voices are not found by id";
  EXPECT_TRUE(voice->active);
  Audio_Tick();
  EXPECT_TRUE(voice->active);
  EXPECT_EQ(State(v), AL_PLAYING);
  Audio_Tick();
  EXPECT_FALSE(voice->active);
  EXPECT_EQ(State(v), AL_STOPPED);
  EXPECT_FLOAT_EQ(voice->priority, -1000000000.0f);
}

TEST_F(VoiceTest, AStopAtOnceReleasesTheBufferSoItCanBeDeleted) {
  StartTwoSounds();
  int32_t v = Audio_PlaySoundSimple(0, 1, 1);
  Audio_StopAll(true);
  EXPECT_FALSE(VoiceOf(v)->active);
  ALuint buffer = ALuint(Audio_GetSound(0)->engineBuffer);
  // Clears any earlier error, so the check below sees only the result of the delete. OpenAL
  // refuses to delete a buffer that is still attached to a source.
  alGetError();
  alDeleteBuffers(1, &buffer);
  EXPECT_EQ(alGetError(), AL_NO_ERROR) << "no source holds the buffer";
  EXPECT_FALSE(alIsBuffer(buffer));
  // The buffer was deleted behind the sound's back, so the sound must not keep its name for a
  // later clean-up to use.
  Audio_GetSound(0)->engineBuffer = -1;
}

TEST_F(VoiceTest, ChannelCounts) {
  StartTwoSounds();
  struct Case {
    int asked, built;
  };
  // In these cases the built count is even, at least 4 and never below the count asked for: 3 and
  // 5 both give 6, 7 gives 10, 0 and -3 give 4.
  const Case cases[] = {{2, 4}, {3, 6}, {4, 4}, {5, 6}, {7, 10}, {0, 4}, {-3, 4}, {128, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    Audio_SetChannelCount(c.asked);
    EXPECT_EQ(g_AudioSourceCount, c.built);
    EXPECT_EQ(int(g_AudioSourceIds.size()), c.built);
  }
  // If numbering began again after a rebuild, an id kept from before could name a different voice.
  int32_t next = g_AudioNextVoiceId;
  Audio_SetChannelCount(4);
  EXPECT_EQ(Audio_PlaySoundSimple(0, 1, 0), next) << "voice ids keep counting";
}

int s_oggStops = 0;

TEST_F(VoiceTest, ChannelCountEmptiesTheEmitterListsFirst) {
  // A streamer that never releases its voices, as a running stream does.
  g_AudioOggHooks.playSound = [](int32_t, CAudioSound*, bool, float, int32_t) { return 0; };
  g_AudioOggHooks.stop = [](int32_t) { ++s_oggStops; };
  StartTwoSounds();
  Audio_GetSound(0)->compressed = 1;
  int32_t v = Audio_PlaySoundSimple(0, 1, 1);
  SAudioVoice* voice = VoiceOf(v);
  ASSERT_TRUE(voice->oggVoice);
  // The link is made by hand in both directions, list and back pointer. The emitter is read again
  // after the rebuild, so the rebuild may empty it but must not delete it.
  auto* emitter = new CAudioEmitter();
  emitter->active = 1;
  emitter->voices.push_back(voice);
  voice->emitter = emitter;
  g_AudioEmitters.push_back(emitter);
  Audio_SetChannelCount(8);
  EXPECT_EQ(s_oggStops, 1);
  EXPECT_TRUE(emitter->voices.empty()) << "the emitter would list a deleted voice";
  g_AudioOggHooks = AudioOggHooks{};
}

TEST_F(VoiceTest, FadesRunTheirFramesAndClamp) {
  StartTwoSounds();
  EXPECT_EQ(Audio_FramesForMs(1000), 62) << "1000 / 16 at 60 frames per second";
  s_roomSpeed = 0;
  // Whole-number division at both steps: 1000 / 30 gives 33 ms a frame, and 1000 / 33 gives 30
  // frames.
  EXPECT_EQ(Audio_FramesForMs(1000), 30) << "30 without a room";
  s_roomSpeed = 2000;
  EXPECT_EQ(Audio_FramesForMs(1000), 1000) << "at least 1 ms a frame";
  EXPECT_EQ(Audio_FramesForMs(3), 3);
  // Back to 60, because the tick counts below rely on 16 ms a frame.
  s_roomSpeed = 60;
  EXPECT_EQ(Audio_FramesForMs(1), 1) << "at least one frame";

  int32_t v = Audio_PlaySoundSimple(0, 1, 1);
  Audio_SetSoundGain(v, 0.0f, 1000);
  // Half of the 62 frames, so a linear fade from 1 to 0 stands at 0.5.
  for (int i = 0; i < 31; ++i) Audio_Tick();
  EXPECT_NEAR(SourceGain(v), 0.5f, 1e-5);
  for (int i = 0; i < 31; ++i) Audio_Tick();
  EXPECT_NEAR(SourceGain(v), 0.0f, 1e-5);
  EXPECT_EQ(VoiceOf(v)->fadeFrames, 0);

  // A sound's own gain fades too and multiplies the voice gain.
  Audio_SetSoundGain(v, 1.0f, 0);
  Audio_SetSoundGain(0, 0.5f, 100);  // 6 frames
  for (int i = 0; i < 6; ++i) Audio_Tick();
  EXPECT_NEAR(Audio_GetGain(0), 0.5f, 1e-5);
  EXPECT_NEAR(SourceGain(v), 0.5f, 1e-5);
  // Negative gains are 0; the fade clamps at 0.
  Audio_SetSoundGain(0, -4.0f, 50);
  for (int i = 0; i < 10; ++i) Audio_Tick();
  EXPECT_NEAR(Audio_GetGain(0), 0.0f, 1e-6);
  EXPECT_GE(Audio_GetGain(0), 0.0f);
  Audio_SetSoundGain(0, 0.75f, 0);
  // NaN compares false with everything, so a plain below-zero clamp would let it through.
  Audio_SetSoundGain(0, NAN, 0);
  EXPECT_EQ(Audio_GetGain(0), 0.75f) << "NaN changes nothing";
}

TEST_F(VoiceTest, PitchIsClamped) {
  StartTwoSounds();
  int32_t v = Audio_PlaySoundSimple(0, 1, 1);
  struct Case {
    float asked, stored;
  };
  // Keep 2 as the last row: the check after the loop expects the sound's pitch still to be 2.
  const Case cases[] = {{1000, 256}, {0, 0.0039f}, {-5, 0.0039f}, {2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    Audio_SetPitch(0, c.asked);
    EXPECT_EQ(Audio_GetPitch(0), c.stored);
    float pitch = 0;
    alGetSourcef(Audio_VoiceSource(VoiceOf(v)), AL_PITCH, &pitch);
    EXPECT_EQ(pitch, c.stored);
  }
  Audio_SetPitch(v, 0.5f);
  EXPECT_EQ(Audio_GetPitch(v), 0.5f);
  EXPECT_EQ(Audio_GetPitch(0), 2.0f) << "a voice's pitch leaves the sound's";
  EXPECT_EQ(Audio_GetPitch(12345), 1.0f);
}

TEST_F(VoiceTest, PauseAndResume) {
  StartTwoSounds();
  int32_t a = Audio_PlaySoundSimple(0, 1, 1);
  int32_t b = Audio_PlaySoundSimple(1, 1, 1);
  Audio_PauseSound(0);
  EXPECT_EQ(State(a), AL_PAUSED);
  EXPECT_TRUE(Audio_IsPaused(a));
  EXPECT_TRUE(Audio_IsPaused(0));
  EXPECT_TRUE(Audio_IsPlaying(a)) << "a paused voice still counts as playing";
  EXPECT_EQ(State(b), AL_PLAYING);
  Audio_PauseAll();
  EXPECT_EQ(State(b), AL_PAUSED);
  Audio_ResumeSound(b);
  EXPECT_EQ(State(b), AL_PLAYING);
  EXPECT_EQ(State(a), AL_PAUSED);
  Audio_ResumeAll();
  EXPECT_EQ(State(a), AL_PLAYING);
  EXPECT_FALSE(Audio_IsPaused(0));
}

TEST_F(VoiceTest, LengthAndTrackPosition) {
  StartTwoSounds();
  EXPECT_FLOAT_EQ(Audio_GetLength(1), 0.1f);
  EXPECT_FLOAT_EQ(Audio_GetLength(0), 1.0f);
  EXPECT_EQ(Audio_GetLength(55), -1.0f);
  Audio_SetTrackPos(0, 1.0f);
  EXPECT_EQ(Audio_GetTrackPos(0), 0.0f) << "the length itself changes nothing";
  Audio_SetTrackPos(0, 0.25f);
  EXPECT_FLOAT_EQ(Audio_GetTrackPos(0), 0.25f);
  int32_t v = Audio_PlaySoundSimple(0, 1, 0);
  // Positions pass through the source here; the tolerance of 1e-4 s is about four frames at 44100
  // Hz.
  EXPECT_NEAR(Audio_GetTrackPos(v), 0.25f, 1e-4) << "a new play begins at the sound's start offset";
  EXPECT_FLOAT_EQ(Audio_GetLength(v), 1.0f) << "a voice id gives its sound's length";
  Audio_SetTrackPos(v, 0.5f);
  EXPECT_NEAR(Audio_GetTrackPos(v), 0.5f, 1e-4);
  Audio_SetTrackPos(-1, 0.5f);
  Audio_SetTrackPos(kAudioQueueBase, 0.5f);
  EXPECT_NE(m_console.lines.find("not supported on sound queues"), std::string::npos);
}

TEST_F(VoiceTest, ListenerMasksByVoice) {
  StartTwoSounds();
  int32_t v = Audio_PlaySoundSimple(0, 1, 0);
  EXPECT_EQ(Audio_GetSoundListenerMask(v), 1);
  Audio_SetSoundListenerMask(v, 6);
  EXPECT_EQ(Audio_GetSoundListenerMask(v), 6);
  EXPECT_EQ(Audio_GetSoundListenerMask(0), 1) << "sound ids always give 1";
}

TEST_F(VoiceTest, NoAudioGivesNeutralResultsAndOpensNoEngine) {
  // Must come before the start, which decides whether the engine is opened.
  Audio_SetDisabled(true);
  StartTwoSounds();
  EXPECT_FALSE(Audio_EngineStarted());
  EXPECT_EQ(Audio_IsNewSystem(), 0);
  EXPECT_EQ(Audio_SoundCount(), 0) << "the readers return at once";
  EXPECT_EQ(Audio_PlaySoundSimple(0, 1, 0), -1);
  EXPECT_EQ(Audio_PlaySoundAt(0, 0, 0, 0, 1, 1, 1, 0, 1), -1);
  EXPECT_FALSE(Audio_IsPlaying(0));
  EXPECT_FALSE(Audio_Exists(0));
  EXPECT_EQ(Audio_GetType(0), -1);
  EXPECT_EQ(Audio_GetGain(0), 0.0f);
  EXPECT_EQ(Audio_GetPitch(0), 1.0f);
  EXPECT_EQ(Audio_GetLength(0), -1.0f);
  EXPECT_EQ(Audio_GetTrackPos(0), 0.0f);
  EXPECT_STREQ(Audio_GetName(0), "<undefined>");
  Audio_SetChannelCount(8);
  EXPECT_TRUE(g_AudioSourceIds.empty());
  Sound_Tick();
  EXPECT_TRUE(m_console.lines.empty()) << m_console.lines;
}

TEST_F(VoiceTest, OldSystemRunsNoTick) {
  Audio_SetNewSystem(false);
  Sound_Start();  // the SOND and AUDO chunks go to the legacy readers then
  EXPECT_TRUE(Audio_EngineStarted()) << "the engine starts for the legacy system too";
  EXPECT_TRUE(g_AudioSourceIds.empty());
  // Zero serves as a marker: a tick that ran would raise it, as TickSeedsTheMixClockAndStampsPlays
  // shows.
  ALu_SetLastMixTime(0);
  Audio_Tick();
  EXPECT_EQ(ALu_GetLastMixTime(), 0) << "Audio_Tick returned at once";
  EXPECT_EQ(Audio_PlaySoundSimple(0, 1, 0), -1);
}

TEST_F(VoiceTest, TickSeedsTheMixClockAndStampsPlays) {
  StartTwoSounds();
  ALu_SetLastMixTime(0);
  s_nowUs = 5000;
  Audio_Tick();
  EXPECT_GT(ALu_GetLastMixTime(), 0);
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

ALCdevice* SilentDevice() { return new ALCdevice_null(); }

TEST_F(VoiceTest, RestartsLeaveNoThreadBehind) {
  ALc_SetOutputDeviceFactory(&SilentDevice);
  // Counted before the first start, so each run is held to the same baseline and a thread left by
  // one run fails the next.
  int before = ThreadCount();
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    StartTwoSounds();
    EXPECT_TRUE(Audio_EngineStarted());
    EXPECT_EQ(ThreadCount(), before + 1) << "one mixing thread";
    EXPECT_GT(Audio_PlaySoundSimple(0, 1, 0), 0);
    Audio_Tick();
    Sound_Quit();
    EXPECT_FALSE(Audio_EngineStarted());
    // Checked right after Sound_Quit with no waiting, so the quit must have ended the mixing
    // thread before it returns.
    EXPECT_EQ(ThreadCount(), before);
    EXPECT_TRUE(g_AudioVoices.empty());
    EXPECT_EQ(Audio_SoundCount(), 0);
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
  }
  EXPECT_FALSE(Audio_StopEngine()) << "not started";
}

}  // namespace
}  // namespace audiotest
