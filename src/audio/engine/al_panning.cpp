// Distance attenuation, cone, doppler and amplitude panning: the speaker gains
// and effective pitch of a source before it is mixed.
#include <cmath>

#include "audio/device/al_device.h"
#include "audio/engine/al_internal.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The channel is a column of the panning table and the slot is an index into speakerGains, so the
// two can differ: the left rear speaker of kQuad is channel 4 but slot 2.
struct Speaker {
  int channel;
  int slot;      // interleaved position in the device's frame
  double angleDeg;
};

// Speakers in ascending order of angle (0 ahead, positive to the right). The
// slots follow the usual interleaving of each layout: FL FR, FL FR BL BR,
// FL FR FC LFE BL BR, FL FR FC LFE BC SL SR, FL FR FC LFE BL BR SL SR.
constexpr Speaker kMono[] = {{2, 0, 0}};
constexpr Speaker kStereo[] = {{0, 0, -90}, {1, 1, 90}};
constexpr Speaker kQuad[] = {{4, 2, -135}, {0, 0, -45}, {1, 1, 45}, {5, 3, 135}};
// Slot 3, the LFE, has no entry here or in the two larger layouts, so panGains never writes a gain
// to it.
constexpr Speaker k51[] = {{4, 4, -110}, {0, 0, -30}, {2, 2, 0}, {1, 1, 30}, {5, 5, 110}};
constexpr Speaker k61[] = {{7, 5, -90}, {0, 0, -30}, {2, 2, 0}, {1, 1, 30}, {8, 6, 90}, {6, 4, 180}};
constexpr Speaker k71[] = {{4, 4, -150}, {7, 6, -90}, {0, 0, -30}, {2, 2, 0},
                           {1, 1, 30},   {8, 7, 90},  {5, 5, 150}};

struct Layout {
  const Speaker* speakers;
  int count;
};

// An unlisted format yields a count of 0, which leaves the panning table all zero and makes
// panGains write nothing.
Layout layoutOf(ALenum format) {
  switch (format) {
    case AL_FORMAT_MONO8: case AL_FORMAT_MONO16: case AL_FORMAT_MONO_FLOAT32: return {kMono, 1};
    case AL_FORMAT_STEREO8: case AL_FORMAT_STEREO16: case AL_FORMAT_STEREO_FLOAT32: return {kStereo, 2};
    case AL_FORMAT_QUAD8: case AL_FORMAT_QUAD16: case AL_FORMAT_QUAD32: return {kQuad, 4};
    case AL_FORMAT_51CHN8: case AL_FORMAT_51CHN16: case AL_FORMAT_51CHN32: return {k51, 5};
    case AL_FORMAT_61CHN8: case AL_FORMAT_61CHN16: case AL_FORMAT_61CHN32: return {k61, 6};
    case AL_FORMAT_71CHN8: case AL_FORMAT_71CHN16: case AL_FORMAT_71CHN32: return {k71, 7};
    default: return {nullptr, 0};
  }
}

float dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float length(const float* v) { return std::sqrt(dot(v, v)); }

// A source's vectors in listener space: x right, y up, z backwards.
struct ListenerSpace {
  float position[3];
  float velocity[3];
  float direction[3];
  float listenerVelocity[3];
  float toListener[3];  // SL: unit vector from the source to the listener (0 at dist 0)
  float dist;
};

// Projects a world vector on the listener's axes. The minus turns the forward axis into z
// backwards: a source 5 units ahead gets z = -5. Lengths are kept only while the three basis
// vectors are perpendicular and of unit length.
void toListenerSpace(const ALlistener& l, const float* v, float* out) {
  out[0] = dot(v, l.basisRight);
  out[1] = dot(v, l.basisUp);
  out[2] = -dot(v, l.basisAt);
}

ListenerSpace listenerSpace(const ALsource* s, const ALCcontext_struct* context) {
  const ALlistener& l = context->listener;
  ListenerSpace ls{};
  // Only the position is taken relative to the listener's place; velocities and directions are
  // just rotated. A source-relative source is already in listener space, and its listenerVelocity
  // stays 0 from the initializer, so the listener's own movement does not bend its pitch.
  if (!s->sourceRelative) {
    float rel[3] = {s->position[0] - l.position[0], s->position[1] - l.position[1], s->position[2] - l.position[2]};
    toListenerSpace(l, rel, ls.position);
    toListenerSpace(l, s->velocity, ls.velocity);
    toListenerSpace(l, s->direction, ls.direction);
    toListenerSpace(l, l.velocity, ls.listenerVelocity);
  } else {
    for (int i = 0; i < 3; ++i) {
      ls.position[i] = s->position[i];
      ls.velocity[i] = s->velocity[i];
      ls.direction[i] = s->direction[i];
    }
  }
  ls.dist = length(ls.position);
  // At distance 0 the vector stays zero instead of being divided by 0. Both doppler velocities
  // then come out as 0.
  for (int i = 0; i < 3; ++i) ls.toListener[i] = ls.dist > 0 ? -ls.position[i] / ls.dist : -ls.position[i];
  float dl = length(ls.direction);
  if (dl > 0) {
    for (float& d : ls.direction) d /= dl;
  }
  return ls;
}

// Turns distance into a gain by the chosen model. With ref 100, max 500, rolloff 1 and dist 300,
// inverse gives 100 / 300 = 0.33, linear gives 1 - 200 / 400 = 0.5 and exponent gives 3 to the
// power -1 = 0.33.
float attenuation(ALenum model, float dist, float ref, float max, float rolloff) {
  bool clamped = model == AL_INVERSE_DISTANCE_CLAMPED || model == AL_LINEAR_DISTANCE_CLAMPED ||
                 model == AL_EXPONENT_DISTANCE_CLAMPED;
  if (clamped) {
    if (ref > max) return 1.0f;
    // Clamping up to ref first means a clamped model gives exactly 1 anywhere inside the reference
    // distance.
    dist = std::fmin(std::fmax(dist, ref), max);
  }
  switch (model) {
    case AL_INVERSE_DISTANCE:
    case AL_INVERSE_DISTANCE_CLAMPED: {
      // Without clamping, a near source with a steep rolloff can drive this to zero or below: ref
      // 100, rolloff 3, dist 50 gives 100 - 150 = -50, and the gain falls back to 1.
      float denominator = ref + rolloff * (dist - ref);
      return (ref > 0 && denominator > 0) ? ref / denominator : 1.0f;
    }
    case AL_LINEAR_DISTANCE:
    case AL_LINEAR_DISTANCE_CLAMPED:
      if (max == ref) return 1.0f;
      // The distance is capped at max even in the unclamped model, so the gain levels off at 1 -
      // rolloff. A rolloff above 1 makes that negative; ALu_SpatializeSource later raises the
      // product to minGain.
      return 1.0f - rolloff * (std::fmin(dist, max) - ref) / (max - ref);
    case AL_EXPONENT_DISTANCE:
    case AL_EXPONENT_DISTANCE_CLAMPED:
      return (dist > 0 && ref > 0) ? std::pow(dist / ref, -rolloff) : 1.0f;
    default:
      return 1.0f;
  }
}

// Cone gain for the angle (degrees) between the source's direction and the
// way to the listener; the angles are compared whole, not halved.
float coneGain(float angleDeg, float inner, float outer, float outerGain) {
  if (inner == outer) return angleDeg > outer ? outerGain : 1.0f;  // hard edge, no 0/0
  // Between the angles the gain slides in a straight line: inner 60, outer 120, outerGain 0.2 and
  // angle 90 give 1 - 0.8 * 30 / 60 = 0.6. If inner exceeds outer this never matches, and outer
  // alone acts as a hard edge.
  if (angleDeg >= inner && angleDeg <= outer) return 1.0f + (outerGain - 1.0f) * (angleDeg - inner) / (outer - inner);
  if (angleDeg > outer) return outerGain;
  return 1.0f;
}

// Both velocities are measured along the line from source to listener, so a positive vs is a
// source coming closer and raises the pitch, and a positive vl is a listener moving away and
// lowers it. With ss 340, df 1 and vs 34 the pitch is multiplied by 340 / 306 = 1.11.
float dopplerPitch(const ALsource* s, const ALCcontext_struct* context, const ListenerSpace& ls) {
  float df = s->dopplerScale * context->dopplerFactor;
  if (df == 0) return s->pitch;
  float ss = context->speedOfSound * context->dopplerVelocity;
  float limit = ss / df;
  auto clampVelocity = [limit](float v) {
    // Stopping one unit short of the limit keeps the divisor ss - vs * df above zero for a
    // positive df: with ss 340 and df 1, a speed of 400 becomes 339 and the divisor 1.
    if (v >= limit) return limit - 1.0f;
    if (v <= -limit) return 1.0f - limit;
    return v;
  };
  float vs = clampVelocity(dot(ls.toListener, ls.velocity));
  float vl = clampVelocity(dot(ls.toListener, ls.listenerVelocity));
  float pitch = (ss - vl * df) * s->pitch / (ss - vs * df);
  return std::isfinite(pitch) ? pitch : s->pitch;
}

// Blends the directional gains with an even spread: h 1 is a clear direction, h 0 the same level
// everywhere. The spread of 1 / sqrt(n) keeps the sum of squared gains at 1. In stereo, a source
// to the right with h 0.5 gives 0.85 right and 0.35 left.
void panGains(ALsource* s, const ALCdevice* device, int pos, float h, float gain) {
  float spread = device->speakerCount > 0 ? 1.0f / std::sqrt(float(device->speakerCount)) : 0.0f;
  for (int k = 0; k < device->speakerCount; ++k) {
    float g = device->panning[pos][device->speakerChannel[k]] * h + spread * (1.0f - h);
    s->speakerGains[device->speakerSlot[k]] = g * gain;
  }
}

}  // namespace

// Undoes ALu_DirectionIndex. Each quadrant has 128 positions that are even in |x| / (|x| + |z|),
// not in angle, so the arctangent recovers the angle: 64 is 45 degrees, 128 is 90, 256 is -180 and
// 384 is -90.
double ALu_LUTPosToAngle(int pos) {
  if (pos < 128) return std::atan(double(pos) / (128 - pos));
  if (pos < 256) return std::atan(double(pos - 128) / (256 - pos)) + kPi / 2;
  if (pos < 384) return std::atan(double(pos - 256) / (384 - pos)) - kPi;
  return std::atan(double(pos - 384) / (512 - pos)) - kPi / 2;
}

int ALu_DirectionIndex(float x, float z) {
  float sum = std::fabs(x) + std::fabs(z);
  float a = sum > 0 ? std::fabs(x) / sum : 0.0f;
  if (!(a >= 0 && a <= 1)) a = 0;  // NaN components point ahead
  int pos = int(a * 128 + 0.5f);
  // The first quadrant is mirrored for behind and then for left. For x = 1, z = 1 the ratio 0.5
  // gives 64, then 256 - 64 = 192, which is 135 degrees.
  if (z > 0) pos = 256 - pos;
  if (x < 0) pos = 512 - pos;
  // A direction a hair left of ahead rounds to 0 and becomes 512 - 0 = 512; the remainder brings
  // it back to 0.
  return pos % kPanDirections;
}

// Needs device->format to be set, and must run before sources are panned, since panGains reads the
// speaker lists and the table filled here.
void ALu_InitPanning(ALCdevice* device) {
  Layout layout = layoutOf(device->format);
  device->speakerCount = layout.count;
  double angles[kMaxSpeakerGains] = {};
  for (int k = 0; k < layout.count; ++k) {
    device->speakerChannel[k] = layout.speakers[k].channel;
    device->speakerSlot[k] = layout.speakers[k].slot;
    angles[k] = layout.speakers[k].angleDeg * kPi / 180.0;
  }
  const int n = layout.count;
  for (int pos = 0; pos < kPanDirections; ++pos) {
    float* gains = device->panning[pos];
    for (int c = 0; c < kMaxSpeakerGains; ++c) gains[c] = 0;
    if (n == 0) continue;
    if (n == 1) {
      gains[device->speakerChannel[0]] = 1.0f;
      continue;
    }
    double angle = ALu_LUTPosToAngle(pos);
    int i = 0;
    while (i < n - 1 && !(angles[i] <= angle && angle < angles[i + 1])) ++i;
    if (i < n - 1) {
      // Equal-power crossfade between neighbours, as the squares of cosine and sine add up to 1.
      // In 5.1, 15 degrees lies halfway between 0 and 30, so both speakers get 0.71.
      double alpha = (angle - angles[i]) * (kPi / 2) / (angles[i + 1] - angles[i]);
      gains[device->speakerChannel[i]] = float(std::cos(alpha));
      gains[device->speakerChannel[i + 1]] = float(std::sin(alpha));
    } else {
      // Between the last speaker and the first, across the back.
      double wrapped = angle < angles[0] ? angle + 2 * kPi : angle;
      // In 5.1, straight back is -180, wrapped to 180. The gap runs from 110 to 250 degrees, so 70
      // / 140 gives both rear speakers 0.71.
      double alpha = (wrapped - angles[n - 1]) * (kPi / 2) / (angles[0] + 2 * kPi - angles[n - 1]);
      gains[device->speakerChannel[n - 1]] = float(std::cos(alpha));
      gains[device->speakerChannel[0]] = float(std::sin(alpha));
    }
  }
}

float ALu_DopplerPitch(const ALsource* source, const ALCcontext_struct* context) {
  return dopplerPitch(source, context, listenerSpace(source, context));
}

// Recomputes effectivePitch and all speaker gains from the current source and listener, with the
// distance model taken from the context.
void ALu_SpatializeSource(ALsource* s, ALCcontext_struct* context, ALCdevice* device) {
  ListenerSpace ls = listenerSpace(s, context);
  float a = attenuation(context->distanceModel, ls.dist, s->referenceDistance, s->maxDistance, s->rolloffFactor);
  // A dot product of unit vectors can land a little outside -1..1.
  float cosine = std::fmax(-1.0f, std::fmin(1.0f, dot(ls.toListener, ls.direction)));
  float angleDeg = float(180.0 / kPi * std::acos(double(cosine)));
  float c = coneGain(angleDeg, s->coneInnerAngle, s->coneOuterAngle, s->coneOuterGain);
  s->effectivePitch = dopplerPitch(s, context, ls);
  // The minimum is applied last, so it wins over a smaller maximum. The listener's gain comes
  // after the limits and can carry the result past them.
  float g = std::fmax(std::fmin(a * s->gain * c, s->maxGain), s->minGain) * context->listener.gain;
  // Inside the reference distance the direction is divided by more than its length, so h shrinks
  // and the sound spreads out: 50 units to the right with a reference of 100 gives h 0.5.
  float e = std::fmax(ls.dist, s->referenceDistance);
  float x = ls.position[0], z = ls.position[2];
  if (e > 0) {
    x /= e;
    z /= e;
  }
  int pos = ALu_DirectionIndex(x, z);
  float h = std::sqrt(x * x + z * z);
  // panGains writes only the slots of the device's own speakers, so the rest must be zeroed here.
  for (float& gain : s->speakerGains) gain = 0;
  panGains(s, device, pos, h, g);
}

// The plain variant: no distance, cone or doppler, and the position is read as it stands, without
// the listener's place or orientation. A position of zero, or straight up, gives h 0 and an even
// spread.
void ALu_PanSource(ALsource* s, ALCcontext_struct* context, ALCdevice* device) {
  s->effectivePitch = s->pitch;
  float g = context->listener.gain * std::fmax(std::fmin(s->gain, s->maxGain), s->minGain);
  float x = 0, z = 0;
  float len = length(s->position);
  if (len > 0) {
    x = s->position[0] / len;
    z = s->position[2] / len;
  }
  panGains(s, device, ALu_DirectionIndex(x, z), std::sqrt(x * x + z * z), g);
}
