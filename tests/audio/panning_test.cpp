// Speaker gains of the spatialiser and panner against their formulas.
#include <cmath>

#include "engine_fixture.h"

namespace {

// The square root of a half: two speakers at this gain have squares 0.5 + 0.5, so their power
// together is 1.
constexpr float kHalfPower = 0.70710678f;

// Tests set properties by source id through the al calls, then run the gain calculation directly
// on the source's record, so no mixing is needed to see a result. Gains are only worked out when
// Run is called, which leaves room to change properties between Spatialised and Run.
class PanningTest : public EngineTest {
 protected:
  // A mono source on the current device, spatialised once; its gains by slot.
  ALsource* Spatialised(float x, float y, float z) {
    // Zero samples will do, since the tests read gains and pitch and not sound.
    static int16_t data[16];
    // Made on first use and then shared by the sources of one test; gtest builds a new fixture
    // object for each test, so it starts at 0 again.
    if (m_buffer == 0) m_buffer = Buffer(AL_FORMAT_MONO16, data, sizeof(data), 48000);
    ALuint s = Source();
    alSourcei(s, AL_BUFFER, ALint(m_buffer));
    alSource3f(s, AL_POSITION, x, y, z);
    // Kept because the al setters take the id, while callers get back only the record.
    m_last = s;
    return Record(s);
  }
  // Returns its argument so that a caller can read a gain in the same expression. It can be run
  // again on one source after a property or the listener has changed.
  ALsource* Run(ALsource* s) {
    ALu_SpatializeSource(s, m_context, &m_device);
    return s;
  }
  ALuint m_buffer = 0;
  ALuint m_last = 0;
};

// Directions count clockwise from straight ahead (-z) in 512 steps a turn: right is 128, behind
// 256, left 384. The diagonal behind left is 256 + 64 = 320. With no direction at all, (0, 0) or
// NaN, the index must still be usable, and it is 0.
TEST(DirectionIndex, QuadrantsAndDiagonals) {
  struct Case {
    float x, z;
    int pos;
  } kCases[] = {{0, -1, 0},  {1, 0, 128}, {0, 1, 256},   {-1, 0, 384}, {1, -1, 64},
                {1, 1, 192}, {-1, 1, 320}, {-1, -1, 448}, {0, 0, 0},    {NAN, NAN, 0}};
  for (const Case& c : kCases) EXPECT_EQ(ALu_DirectionIndex(c.x, c.z), c.pos) << c.x << "," << c.z;
}

// The inverse mapping, in radians. Each step is pi / 256, so 64 gives pi / 4. From 256 on the
// angles are negative: behind is -pi rather than pi, and 384 is -pi / 2.
TEST(LutAngle, MatchesTheDirectionOfEachQuadrant) {
  EXPECT_DOUBLE_EQ(ALu_LUTPosToAngle(0), 0.0);
  EXPECT_DOUBLE_EQ(ALu_LUTPosToAngle(128), M_PI / 2);
  EXPECT_DOUBLE_EQ(ALu_LUTPosToAngle(256), -M_PI);
  EXPECT_DOUBLE_EQ(ALu_LUTPosToAngle(384), -M_PI / 2);
  EXPECT_DOUBLE_EQ(ALu_LUTPosToAngle(64), M_PI / 4);
}

// A source circling the listener must keep its loudness, so the squared gains of each direction
// add up to 1, and no more than two speakers share it.
TEST_F(PanningTest, PanningTablesKeepPowerBetweenNeighbours) {
  for (ALenum format : {AL_FORMAT_STEREO16, AL_FORMAT_QUAD16, AL_FORMAT_51CHN16, AL_FORMAT_61CHN16,
                        AL_FORMAT_71CHN16}) {
    UseDevice(format, 48000);
    for (int pos = 0; pos < kPanDirections; ++pos) {
      double power = 0;
      int lit = 0;
      for (float g : m_device.panning[pos]) {
        power += double(g) * g;
        // The small threshold keeps a rounding residue from counting as a third speaker.
        lit += g > 1e-6f;
        ASSERT_GE(g, 0.0f);
      }
      ASSERT_NEAR(power, 1.0, 1e-6) << std::hex << format << " pos " << std::dec << pos;
      ASSERT_LE(lit, 2);
      ASSERT_EQ(m_device.panning[pos][3], 0.0f) << "no low-frequency speaker";
    }
  }
  // In stereo the speakers stand at 384 and 128, fully left and fully right, so direction 0 lies
  // midway and gets equal gains.
  UseDevice(AL_FORMAT_STEREO16, 48000);
  EXPECT_FLOAT_EQ(m_device.panning[0][0], kHalfPower);
  EXPECT_FLOAT_EQ(m_device.panning[0][1], kHalfPower);
  EXPECT_FLOAT_EQ(m_device.panning[128][1], 1.0f);
  EXPECT_FLOAT_EQ(m_device.panning[128][0], 0.0f);
  EXPECT_FLOAT_EQ(m_device.panning[384][0], 1.0f);
  // Direction 64 is 45 degrees to the right, which is 135 of the 180 degrees from the left speaker
  // to the right one. Three quarters of a quarter turn is 3 pi / 8, whose sine is about 0.924.
  EXPECT_FLOAT_EQ(m_device.panning[64][1], float(std::sin(3 * M_PI / 8)));
  UseDevice(AL_FORMAT_51CHN32, 48000);
  // The count leaves out the low-frequency speaker, though that one still has its slot in the
  // table.
  EXPECT_EQ(m_device.speakerCount, 5);
  EXPECT_FLOAT_EQ(m_device.panning[0][2], 1.0f) << "ahead is the centre speaker";
}

TEST_F(PanningTest, StereoGainsOfPlacedSources) {
  struct Case {
    const char* name;
    float x, y, z;
    float left, right;
  } kCases[] = {
      {"ahead, beyond ref", 0, 0, -5, kHalfPower, kHalfPower},
      {"right", 5, 0, 0, 0, 1},
      {"left", -5, 0, 0, 1, 0},
      {"at the listener", 0, 0, 0, kHalfPower, kHalfPower},
      // Inside the reference distance h < 1 blends toward equal gains:
      // h = 0.5, right = 1 x 0.5 + 0.7071 x 0.5.
      {"half way to ref, right", 0.5f, 0, 0, 0.5f * kHalfPower, 0.5f + 0.5f * kHalfPower},
      {"straight above", 0, 5, 0, kHalfPower, kHalfPower},
  };
  // The expected gains hold no distance attenuation: a source 5 units away is as loud as a near
  // one. Straight above there is no horizontal direction, so the result is the same as ahead.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ALsource* s = Run(Spatialised(c.x, c.y, c.z));
    EXPECT_NEAR(s->speakerGains[0], c.left, 1e-6);
    EXPECT_NEAR(s->speakerGains[1], c.right, 1e-6);
    for (int k = 2; k < 9; ++k) EXPECT_EQ(s->speakerGains[k], 0.0f);
  }
}

TEST_F(PanningTest, DefaultFrontEndListenerHearsTheRightOnTheLeft) {
  // Kept on purpose: games are balanced for it. at (0,0,1), up (0,1,0).
  const float orientation[6] = {0, 0, 1, 0, 1, 0};
  // The listener's right is at x up = (0,0,1) x (0,1,0) = (-1,0,0), so a source at +x is on the
  // left.
  alListenerfv(AL_ORIENTATION, orientation);
  ALsource* s = Run(Spatialised(5, 0, 0));
  EXPECT_NEAR(s->speakerGains[0], 1.0f, 1e-6);
  EXPECT_NEAR(s->speakerGains[1], 0.0f, 1e-6);
}

TEST_F(PanningTest, DegenerateListenerKeepsTheLastBasis) {
  // Ahead and to the right, so the two gains differ and a swapped or lost basis would show.
  ALsource* s = Run(Spatialised(3, 0, -3));
  float left = s->speakerGains[0], right = s->speakerGains[1];
  const float kBad[][6] = {{0, 1, 0, 0, 1, 0}, {0, 0, 0, 0, 1, 0}, {0, 0, -1, 0, 0, 0}, {NAN, 0, -1, 0, 1, 0},
                           {0, 0, -2, 0, 0, 4}};
  // The bad orientations are facing parallel to up, a zero facing, a zero up, a NaN, and parallel
  // vectors of other lengths. No good orientation is set between them, so the first basis has to
  // last through the whole list. It is the same basis, hence the exact comparison.
  for (const auto& o : kBad) {
    alListenerfv(AL_ORIENTATION, o);
    Run(s);
    EXPECT_EQ(s->speakerGains[0], left);
    EXPECT_EQ(s->speakerGains[1], right);
  }
}

TEST_F(PanningTest, DistanceModelsFollowTheirFormulas) {
  UseDevice(AL_FORMAT_MONO_FLOAT32, 48000);  // one speaker: its gain is G
  // Inverse is ref / (ref + rolloff x (dist - ref)): 1 / (1 + 2 x 2) = 0.2. Linear is 1 - rolloff
  // x (dist - ref) / (max - ref): 1 - 5 / 10 = 0.5. Exponent is (dist / ref) ^ -rolloff: 4 ^ -2 =
  // 0.0625. Clamped models first bring the distance into ref..max, so 200 counts as 100 and gives
  // 10 / 100. Where a formula has no usable value, as with max = ref, the gain is 1.
  struct Case {
    const char* name;
    ALenum model;
    float dist, ref, max, rolloff, gain;
  } kCases[] = {
      {"none", AL_NONE, 50, 1, 100, 1, 1},
      {"inverse", AL_INVERSE_DISTANCE, 4, 1, 100, 1, 0.25f},
      {"inverse rolloff 2", AL_INVERSE_DISTANCE, 3, 1, 100, 2, 0.2f},
      {"inverse ref 0", AL_INVERSE_DISTANCE, 3, 0, 100, 1, 1},
      {"inverse beyond max", AL_INVERSE_DISTANCE, 200, 10, 100, 1, 0.05f},
      {"inverse clamped beyond max", AL_INVERSE_DISTANCE_CLAMPED, 200, 10, 100, 1, 0.1f},
      {"inverse clamped ref above max", AL_INVERSE_DISTANCE_CLAMPED, 1000, 100, 50, 1, 1},
      {"linear", AL_LINEAR_DISTANCE, 6, 1, 11, 1, 0.5f},
      {"linear beyond max", AL_LINEAR_DISTANCE, 50, 1, 11, 1, 0},
      {"linear beyond max, rolloff 0.5", AL_LINEAR_DISTANCE, 50, 1, 11, 0.5f, 0.5f},
      {"linear max = ref", AL_LINEAR_DISTANCE, 50, 5, 5, 1, 1},
      {"linear clamped", AL_LINEAR_DISTANCE_CLAMPED, 8.5f, 1, 11, 1, 0.25f},
      {"linear clamped ref above max", AL_LINEAR_DISTANCE_CLAMPED, 8, 20, 11, 1, 1},
      {"exponent", AL_EXPONENT_DISTANCE, 4, 1, 100, 2, 0.0625f},
      {"exponent at 0", AL_EXPONENT_DISTANCE, 0, 1, 100, 2, 1},
      {"exponent clamped", AL_EXPONENT_DISTANCE_CLAMPED, 16, 2, 8, 1, 0.25f},
      {"exponent clamped near", AL_EXPONENT_DISTANCE_CLAMPED, 0.5f, 2, 8, 1, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    alDistanceModel(c.model);
    ALsource* s = Spatialised(0, 0, -c.dist);
    alSourcef(m_last, AL_REFERENCE_DISTANCE, c.ref);
    alSourcef(m_last, AL_MAX_DISTANCE, c.max);
    alSourcef(m_last, AL_ROLLOFF_FACTOR, c.rolloff);
    EXPECT_NEAR(Run(s)->speakerGains[0], c.gain, 1e-6);
  }
}

TEST_F(PanningTest, GainLimitsApplyAfterAttenuation) {
  UseDevice(AL_FORMAT_MONO_FLOAT32, 48000);
  alDistanceModel(AL_INVERSE_DISTANCE);
  ALsource* s = Spatialised(0, 0, -10);  // attenuation 0.1
  // Gain 1 x 0.1 lies below the minimum and is raised to it.
  alSourcef(m_last, AL_MIN_GAIN, 0.3f);
  EXPECT_NEAR(Run(s)->speakerGains[0], 0.3f, 1e-6);
  alSourcef(m_last, AL_MIN_GAIN, 0.0f);
  alSourcef(m_last, AL_GAIN, 8.0f);
  // 8 x 0.1 = 0.8 is cut to 0.5. Limiting before the attenuation would give 0.05 instead.
  alSourcef(m_last, AL_MAX_GAIN, 0.5f);
  EXPECT_NEAR(Run(s)->speakerGains[0], 0.5f, 1e-6);
  // The listener's gain comes after the limits: 0.5 x 0.5 = 0.25. Applied before them it would
  // give 0.4, which the maximum lets through.
  alListenerf(AL_GAIN, 0.5f);
  EXPECT_NEAR(Run(s)->speakerGains[0], 0.25f, 1e-6);
}

TEST_F(PanningTest, ConeGains) {
  UseDevice(AL_FORMAT_MONO_FLOAT32, 48000);
  // The cone angles are compared undivided with the angle off the axis, so an inner angle of 90
  // reaches 90 degrees to either side. Between the two the gain runs linearly from 1 to the outer
  // gain: at 135 it is halfway from 90 to 180, which gives 0.5.
  struct Case {
    const char* name;
    float inner, outer, outerGain, offAngleDeg, gain;
  } kCases[] = {
      {"halfway through the edge", 90, 180, 0, 135, 0.5f},
      {"inside", 90, 180, 0, 60, 1},
      {"beyond outer", 60, 120, 0.25f, 150, 0.25f},
      {"hard edge, outside", 90, 90, 0.25f, 135, 0.25f},
      {"hard edge, inside", 90, 90, 0.25f, 45, 1},
      {"hard edge, exactly on it", 90, 90, 0.25f, 90, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Source ahead; the way to the listener is +z; its direction turned off that.
    ALsource* s = Spatialised(0, 0, -10);
    double a = c.offAngleDeg * M_PI / 180;
    alSource3f(m_last, AL_DIRECTION, float(std::sin(a)), 0, float(std::cos(a)));
    alSourcef(m_last, AL_CONE_INNER_ANGLE, c.inner);
    alSourcef(m_last, AL_CONE_OUTER_ANGLE, c.outer);
    alSourcef(m_last, AL_CONE_OUTER_GAIN, c.outerGain);
    float g = Run(s)->speakerGains[0];
    // With equal inner and outer angles the edge has no width, and dividing by that width would
    // give infinity or NaN.
    EXPECT_TRUE(std::isfinite(g));
    EXPECT_NEAR(g, c.gain, 1e-4);
  }
}

TEST_F(PanningTest, SourcePointingStraightAwayGetsTheOuterGain) {
  // Unit vectors can give a dot product just outside -1..1; acos of that is
  // NaN and would drop the cone.
  UseDevice(AL_FORMAT_MONO_FLOAT32, 48000);
  const float kPositions[][3] = {{-0.1f, 0.2f, -0.3f}, {0.7f, -0.3f, -0.11f}, {3, 7, -1}, {-0.37f, 0.01f, 0.9f},
                                 {1e-3f, 2e-3f, -7e-3f}, {0.6f, 0.8f, 0}};
  for (const auto& p : kPositions) {
    ALsource* s = Spatialised(p[0], p[1], p[2]);
    // The direction equals the position, so it points exactly away from a listener at the origin.
    alSource3f(m_last, AL_DIRECTION, p[0], p[1], p[2]);
    alSourcef(m_last, AL_CONE_INNER_ANGLE, 90);
    alSourcef(m_last, AL_CONE_OUTER_ANGLE, 180);
    alSourcef(m_last, AL_CONE_OUTER_GAIN, 0.25f);
    // The tolerance is wider because acos is steep near -1: a dot product a rounding step short of
    // it gives an angle slightly under 180, and so a gain slightly over 0.25.
    EXPECT_NEAR(Run(s)->speakerGains[0], 0.25f, 1e-3) << p[0] << "," << p[1] << "," << p[2];
  }
}

TEST_F(PanningTest, DopplerShift) {
  // Speeds count along the line from source to listener, here +z: pitch = (343.3 - listener) /
  // (343.3 - source). A source at 34.33 gives 343.3 / 308.97 = 1.111. At 1000 the divisor would be
  // negative; it is held at 1, which leaves 343.3.
  struct Case {
    const char* name;
    float sourceVz, listenerVz, scale, pitch;
  } kCases[] = {
      {"still", 0, 0, 1, 1},
      {"approaching at a tenth of sound", 34.33f, 0, 1, 343.3f / (343.3f - 34.33f)},
      {"receding", -34.33f, 0, 1, 343.3f / (343.3f + 34.33f)},
      {"listener moving away", 0, 34.33f, 1, (343.3f - 34.33f) / 343.3f},
      {"doppler scale 0", 100, 0, 0, 1},
      {"faster than sound is limited", 1000, 0, 1, 343.3f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ALsource* s = Spatialised(0, 0, -10);
    alSource3f(m_last, AL_VELOCITY, 0, 0, c.sourceVz);
    // The listener outlives each case, so its velocity is set every time; otherwise one case's
    // value would reach the next.
    alListener3f(AL_VELOCITY, 0, 0, c.listenerVz);
    alSourcef(m_last, AL_DOPPLER_SCALE, c.scale);
    alSourcef(m_last, AL_PITCH, 1.0f);
    EXPECT_NEAR(Run(s)->effectivePitch, c.pitch, 1e-4);
    EXPECT_NEAR(ALu_DopplerPitch(s, m_context), c.pitch, 1e-4);
  }
}

TEST_F(PanningTest, StereoBuffersArePannedByPositionOnly) {
  static int16_t lr[8];
  ALuint b = Buffer(AL_FORMAT_STEREO16, lr, sizeof(lr), 48000);
  ALuint id = Source();
  alSourcei(id, AL_BUFFER, ALint(b));
  alSource3f(id, AL_POSITION, 100, 0, 0);
  alSource3f(id, AL_VELOCITY, 0, 0, 300);
  alSourcef(id, AL_PITCH, 1.5f);
  alDistanceModel(AL_INVERSE_DISTANCE);
  ALsource* s = Record(id);
  // The panner is called directly, so this does not test how the mixer chooses between it and the
  // spatialiser. Under the inverse model a distance of 100 would have left a gain of only 0.01.
  ALu_PanSource(s, m_context, &m_device);
  EXPECT_NEAR(s->speakerGains[0], 0.0f, 1e-6);
  EXPECT_NEAR(s->speakerGains[1], 1.0f, 1e-6) << "no distance attenuation";
  EXPECT_EQ(s->effectivePitch, 1.5f) << "no doppler";
}

}  // namespace
