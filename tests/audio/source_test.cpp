/*
 * Exercises the engine's sources through its OpenAL calls: parameter ranges, play states, offsets,
 * buffer queues, reuse of deleted ids and the context values that playing takes over. Sources and
 * buffers come from the fixture's helpers, Mix moves playback on by a number of frames, and
 * results are read through the getters or straight from the engine's records. A refused call is
 * mostly judged twice, by its error code and by the state it must leave alone. Reading the error
 * clears it, so an expected one has to be read before the next check. Geti hands back -12345 when
 * the getter wrote nothing.
 */
#include <cfloat>
#include <cmath>

#include "engine_fixture.h"

namespace {

using SourceTest = EngineTest;

TEST_F(SourceTest, FloatParametersKeepTheirRanges) {
  struct Case {
    ALenum parameter;
    float lo, hi;  // hi < 0: no upper bound
  } kCases[] = {
      {AL_CONE_INNER_ANGLE, 0, 360}, {AL_CONE_OUTER_ANGLE, 0, 360}, {AL_PITCH, 0.001f, -1}, {AL_GAIN, 0, -1},
      {AL_MIN_GAIN, 0, 1},           {AL_MAX_GAIN, 0, 1},           {AL_REFERENCE_DISTANCE, 0, -1},
      {AL_ROLLOFF_FACTOR, 0, -1},    {AL_CONE_OUTER_GAIN, 0, 1},    {AL_MAX_DISTANCE, 0, -1},
      {AL_DOPPLER_SCALE, 0, 1},
  };
  ALuint s = Source();
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.parameter);
    // The upper bound itself must be accepted. Parameters without one get 1000 as a plainly large
    // value.
    float accepted = c.hi < 0 ? 1000.0f : c.hi;
    alSourcef(s, c.parameter, accepted);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    // Comparisons with NAN are false, so a check written as "below lo or above hi" would let it
    // in. Where no upper bound exists, negative infinity takes the third place.
    float bad[] = {-0.5f, NAN, c.hi < 0 ? -INFINITY : c.hi + 0.5f};
    for (float v : bad) {
      alSourcef(s, c.parameter, v);
      EXPECT_EQ(alGetError(), AL_INVALID_VALUE) << v;
    }
    float got = -1;
    alGetSourcef(s, c.parameter, &got);
    EXPECT_EQ(got, accepted) << "a refused value changed the parameter";
    alSourcef(s, c.parameter, c.lo);
    alGetSourcef(s, c.parameter, &got);
    EXPECT_EQ(got, c.lo);
  }
  // A pitch between 0 and the floor is raised to 0.001 without being refused, unlike the negative
  // value tried in the loop.
  alSourcef(s, AL_PITCH, 0.0005f);
  float pitch = 0;
  alGetSourcef(s, AL_PITCH, &pitch);
  EXPECT_EQ(pitch, 0.001f);
  alSourcef(s, AL_POSITION, 1.0f);
  EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
  // A gain of -1 is an error on a real source, so getting none here shows that the missing source
  // ends the call before the value counts.
  alSourcef(999, AL_GAIN, -1.0f);
  EXPECT_EQ(alGetError(), AL_NO_ERROR) << "setters pass over unknown ids";
}

TEST_F(SourceTest, IntegerGetterTruncatesAndServesItsList) {
  ALuint s = Source();
  alSourcef(s, AL_REFERENCE_DISTANCE, 2.9f);
  alSourcef(s, AL_CONE_INNER_ANGLE, 45.7f);
  EXPECT_EQ(Geti(s, AL_REFERENCE_DISTANCE), 2);
  EXPECT_EQ(Geti(s, AL_CONE_INNER_ANGLE), 45);
  EXPECT_EQ(Geti(s, AL_CONE_OUTER_ANGLE), 360);
  // C++ leaves the cast of a float too large for int undefined, so this pins the getter's own
  // answer for such values.
  EXPECT_EQ(Geti(s, AL_MAX_DISTANCE), INT32_MIN) << "the largest float has no int: integer indefinite";
  EXPECT_EQ(Geti(s, AL_SOURCE_STATE), AL_INITIAL);
  EXPECT_EQ(Geti(s, AL_SOURCE_TYPE), AL_UNDETERMINED);
  EXPECT_EQ(Geti(s, AL_DISTANCE_MODEL), AL_INVERSE_DISTANCE_CLAMPED);
  EXPECT_EQ(Geti(s, AL_DOPPLER_SCALE), 1);
  EXPECT_EQ(Geti(s, AL_BYTE_OFFSET), 0);
  // These hold fractions that an int would lose. The getter refuses them and leaves the output
  // variable untouched.
  for (ALenum notServed : {AL_PITCH, AL_GAIN, AL_MIN_GAIN, AL_MAX_GAIN, AL_CONE_OUTER_GAIN}) {
    EXPECT_EQ(Geti(s, notServed), -12345);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
  }
  alGetSourcei(s, AL_LOOPING, nullptr);
  EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
  // Unlike the float setter, a getter reports an unknown id.
  EXPECT_EQ(Geti(77, AL_LOOPING), -12345);
  EXPECT_EQ(alGetError(), AL_INVALID_NAME);
}

TEST_F(SourceTest, IntegerSetterAcceptsOnlyFlagsAndBuffers) {
  ALuint s = Source();
  for (ALenum flag : {AL_LOOPING, AL_SOURCE_RELATIVE}) {
    alSourcei(s, flag, 1);
    EXPECT_EQ(Geti(s, flag), 1);
    // The flag must be exactly 0 or 1; 2 is not taken as true.
    alSourcei(s, flag, 2);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    EXPECT_EQ(Geti(s, flag), 1);
  }
  alSourcei(s, AL_PITCH, 1);
  EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
  // AL_GAIN is a valid name but holds one value, so the three-value setter refuses it by name.
  alSource3f(s, AL_GAIN, 1, 2, 3);
  EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
}

TEST_F(SourceTest, StateMachine) {
  static int16_t data[4800];
  ALuint b = Buffer(AL_FORMAT_MONO16, data, sizeof(data), 48000);
  ALuint s = Playing(b);
  // The buffer's rate matches the mixer's, so 1000 mixed frames move the offset by exactly 1000
  // samples.
  Mix(1000);
  EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 1000);
  alSourcePause(s);
  EXPECT_EQ(Geti(s, AL_SOURCE_STATE), AL_PAUSED);
  EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 1000);
  Mix(500);
  EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 1000) << "a paused source does not advance";
  alSourcePlay(s);
  EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 1000) << "play after pause continues";
  alSourcePlay(s);
  EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 0) << "play while playing restarts";
  alSourcei(s, AL_BUFFER, 0);
  EXPECT_EQ(alGetError(), AL_INVALID_VALUE) << "no buffer change while playing";
  EXPECT_EQ(Geti(s, AL_BUFFER), 1);
  // The restart put the offset back to 0, so 4800 frames reach exactly the end of the 4800-sample
  // buffer, and the source must stop within this same mix.
  Mix(4800);
  EXPECT_EQ(Geti(s, AL_SOURCE_STATE), AL_STOPPED) << "a source stops at the end of its buffer";
  EXPECT_EQ(Geti(s, AL_BUFFER), 1) << "an attached buffer stays";
  alSourceStop(s);
  EXPECT_EQ(Geti(s, AL_SOURCE_STATE), AL_STOPPED);
  for (auto call : {alSourcePlay, alSourcePause, alSourceStop}) {
    call(555);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);
  }
  alSourceSetMask(555, 2);
  EXPECT_EQ(alGetError(), AL_INVALID_NAME);
}

TEST_F(SourceTest, OffsetsNeedAPlayingSourceAndABuffer) {
  static int16_t data[48000];
  ALuint s = Source();
  alSourcef(s, AL_SEC_OFFSET, 0.5f);  // no buffer: nothing happens, nothing read through null
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
  EXPECT_EQ(Record(s)->playPosition, 0u);
  float sec = -1;
  alGetSourcef(s, AL_SEC_OFFSET, &sec);
  EXPECT_EQ(sec, 0.0f);
  ALuint b = Buffer(AL_FORMAT_MONO16, data, sizeof(data), 24000);
  alSourcei(s, AL_BUFFER, ALint(b));
  alSourcef(s, AL_SEC_OFFSET, 0.25f);
  // 0.25 s * 24000 Hz = 6000. The position is stored even before the source plays, though the
  // getter below still answers 0.
  EXPECT_EQ(Record(s)->playPosition, 6000u);
  alGetSourcef(s, AL_SEC_OFFSET, &sec);
  EXPECT_EQ(sec, 0.0f) << "offsets read 0 outside playing and paused";
  alSourcePlay(s);
  // The fraction is dropped: sample 12000 at 24000 Hz is 0.5 s.
  alSourcef(s, AL_SAMPLE_OFFSET, 12000.7f);
  alGetSourcef(s, AL_SEC_OFFSET, &sec);
  EXPECT_FLOAT_EQ(sec, 0.5f);
  EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 12000);
  alSourcef(s, AL_SAMPLE_OFFSET, 1e30f);  // past the end: the mixer must not read there
  Mix(64);
  EXPECT_EQ(Geti(s, AL_SOURCE_STATE), AL_STOPPED);
}

TEST_F(SourceTest, QueueAndUnqueue) {
  static int16_t data[100];
  ALuint b[3];
  for (ALuint& id : b) id = Buffer(AL_FORMAT_MONO16, data, sizeof(data), 8000);
  ALuint s = Source();
  // 0 and 999 name no buffer and are skipped without an error, so two of the four are queued, in
  // order.
  ALuint withUnknown[] = {b[0], 0, 999, b[1]};
  alSourceQueueBuffers(s, 4, withUnknown);
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
  EXPECT_EQ(Geti(s, AL_BUFFERS_QUEUED), 2);
  EXPECT_EQ(Record(s)->currentBuffer, BufferRecord(b[0])) << "the queue head becomes current";
  ALuint out[2] = {};
  alSourceUnqueueBuffers(s, 1, out);
  EXPECT_EQ(alGetError(), AL_INVALID_VALUE) << "nothing processed yet";
  // Stopping marks the whole queue as processed, which is what allows the buffers to be taken off.
  alSourceStop(s);
  EXPECT_EQ(Geti(s, AL_BUFFERS_PROCESSED), 2);
  // Three are asked for and two are there. The call takes none instead of returning what it can.
  alSourceUnqueueBuffers(s, 3, out);
  EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
  EXPECT_EQ(Geti(s, AL_BUFFERS_QUEUED), 2);
  alSourceUnqueueBuffers(s, 2, out);
  EXPECT_EQ(out[0], b[0]);
  EXPECT_EQ(out[1], b[1]);
  EXPECT_EQ(Geti(s, AL_BUFFERS_QUEUED), 0);
  EXPECT_EQ(Geti(s, AL_BUFFER), 0) << "removing the current buffer leaves the source without one";
  alSourceQueueBuffers(777, 1, b);
  EXPECT_EQ(alGetError(), AL_INVALID_NAME);
}

TEST_F(SourceTest, BufferQueuesOnOneSourceOnly) {
  static int16_t data[100];
  ALuint b1 = Buffer(AL_FORMAT_MONO16, data, sizeof(data), 8000);
  ALuint b2 = Buffer(AL_FORMAT_MONO16, data, sizeof(data), 8000);
  ALuint s1 = Source(), s2 = Source();
  alSourceQueueBuffers(s1, 1, &b1);
  // The valid b2 comes first on purpose: code that queued while checking would have linked it
  // before meeting b1.
  ALuint pair[] = {b2, b1};
  alSourceQueueBuffers(s2, 2, pair);
  EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
  EXPECT_EQ(Geti(s2, AL_BUFFERS_QUEUED), 0) << "a refused call queues nothing";
  alSourceQueueBuffers(s1, 1, &b1);
  EXPECT_EQ(alGetError(), AL_INVALID_VALUE) << "not twice on the same source either";
  // Neither copy is queued yet, so the duplicate can be found only by comparing the list with
  // itself.
  ALuint twice[] = {b2, b2};
  alSourceQueueBuffers(s2, 2, twice);
  EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
  EXPECT_EQ(Geti(s1, AL_BUFFERS_QUEUED), 1);
  // The link to the next buffer sits in the buffer's own record, so a buffer can stand in one
  // queue at a time. Queueing b1 again would have made it point at itself.
  EXPECT_EQ(BufferRecord(b1)->queueNext, nullptr);
}

TEST_F(SourceTest, DeletedSourcesComeBackWithoutTheirBuffers) {
  static int16_t data[100];
  ALuint b = Buffer(AL_FORMAT_MONO16, data, sizeof(data), 8000);
  ALuint q = Buffer(AL_FORMAT_MONO16, data, sizeof(data), 8000);
  ALuint ids[3];
  alGenSources(3, ids);
  alSourcef(ids[1], AL_GAIN, 0.25f);
  alSourcei(ids[1], AL_BUFFER, ALint(b));
  alSourceQueueBuffers(ids[2], 1, &q);
  // The source is deleted while playing, so deletion has to end its use of the buffer too.
  alSourcePlay(ids[1]);
  alDeleteSources(3, ids);
  EXPECT_EQ(Geti(ids[0], AL_SOURCE_STATE), -12345);
  EXPECT_EQ(alGetError(), AL_INVALID_NAME) << "a parked source is not found";
  // Deleting the source released the buffers.
  ALuint both[] = {b, q};
  alDeleteBuffers(2, both);
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
  EXPECT_FALSE(alIsBuffer(b));
  ALuint again[4];
  alGenSources(4, again);
  // Deleted sources are handed out again last in, first out. Once the three are used up, the next
  // id is a new one, 4.
  EXPECT_EQ(again[0], ids[2]);
  EXPECT_EQ(again[1], ids[1]);
  EXPECT_EQ(again[2], ids[0]);
  EXPECT_EQ(again[3], 4u);
  float gain = 0;
  alGetSourcef(again[1], AL_GAIN, &gain);
  // Reuse does not reset parameters, so code that needs the defaults has to set them after
  // alGenSources.
  EXPECT_EQ(gain, 0.25f) << "a reused source keeps its other fields";
  EXPECT_EQ(Geti(again[1], AL_BUFFER), 0);
  EXPECT_EQ(Geti(again[1], AL_SOURCE_STATE), AL_STOPPED) << "no buffer, so no longer playing";
  alSourcei(again[1], AL_BUFFER, 0);
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
  EXPECT_EQ(Geti(again[0], AL_BUFFERS_QUEUED), 0);
}

TEST_F(SourceTest, ContextCallsCheckTheirValues) {
  alDistanceModel(AL_LINEAR_DISTANCE);
  alDistanceModel(0xD007);
  EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
  EXPECT_EQ(m_context->distanceModel, AL_LINEAR_DISTANCE);
  // 0 is a valid model, the one without distance attenuation, while 0xD007 above was refused and
  // left the linear model in place.
  alDistanceModel(0);
  EXPECT_EQ(m_context->distanceModel, 0);
  alListenerf(AL_GAIN, -0.1f);
  alListenerf(AL_GAIN, NAN);
  EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
  EXPECT_EQ(m_context->listener.gain, 1.0f);
  alListenerf(AL_POSITION, 1.0f);
  EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
  alListener3f(AL_ORIENTATION, 1, 2, 3);
  EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
  // The first three floats are the "at" vector and the last three the "up" vector, so at[2] is the
  // third value.
  const float orientation[6] = {0, 0, 1, 0, 1, 0};
  alListenerfv(AL_ORIENTATION, orientation);
  EXPECT_EQ(m_context->listener.at[2], 1.0f);
  const float position[3] = {4, 5, 6};
  alListenerfv(AL_POSITION, position);
  EXPECT_EQ(m_context->listener.position[1], 5.0f);
  alSetPlayMask(6);
  ALuint s = Source();
  alSourcePlay(s);
  EXPECT_EQ(Record(s)->mask, 6) << "play takes the context's play mask";
}

}  // namespace
