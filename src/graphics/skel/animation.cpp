// Animations sampled on their curves, the animation state that moves tracks
// through time and mixes one animation into the next, and the bounding-box
// polygons of a pose.
#include <algorithm>
#include <cmath>

#include "graphics/skel/skel.h"

namespace skel {

namespace {

// Poses a skeleton from keyed timelines, runs animations on tracks and tests points and segments
// against the pose's bounding boxes. AnimationState::Update only moves times;
// AnimationState::Apply then samples them, first the outgoing animation of a track and then the
// current one blended over it, and calls the listener. Timelines write local bone values and slot
// state, so world transforms must be updated before SkeletonBounds::Update reads the pose. The
// listener may change tracks during a call, so track code checks its state again afterwards. Angle
// differences go through wrap180, which turns 350 into -10, so that bones turn the short way.
float wrap180(float degrees) {
  degrees = std::fmod(degrees, 360.0f);
  if (degrees > 180) degrees -= 360;
  else if (degrees <= -180) degrees += 360;
  return degrees;
}

// One coordinate of a cubic Bezier at parameter `s`; Curve::Apply uses it once for x and once for
// y.
float bezier(float p0, float p1, float p2, float p3, float s) {
  const float t = 1 - s;
  return t * t * t * p0 + 3 * t * t * s * p1 + 3 * t * s * s * p2 + s * s * s * p3;
}

// The time `t` wrapped into 0 .. duration for a looping animation.
float wrapTime(float t, float duration) {
  // fmod keeps the sign of `t`, so a negative remainder is moved up: -0.5 with a duration of 2
  // gives 1.5. A time equal to the duration gives 0. The duration must be above 0, which
  // Animation::Apply checks.
  t = std::fmod(t, duration);
  return t < 0 ? t + duration : t;
}

// The key at or before `time` (times[0] <= time).
size_t keyAt(const std::vector<float>& times, float time) {
  // Binary search that keeps times[lo] <= time, with `hi` at the end or at a later key. For times
  // 0, 1, 2 and time 1.5, lo becomes 1, then hi becomes 2, and the result is 1. Among equal times
  // the last key wins.
  size_t lo = 0, hi = times.size();
  while (hi - lo > 1) {
    const size_t mid = (lo + hi) / 2;
    if (times[mid] <= time) lo = mid;
    else hi = mid;
  }
  return lo;
}

// Values of a keyed timeline at `time` (stride floats into `out`); false
// before the first key.
bool sample(const Timeline& t, float time, float* out, bool angles) {
  // On false `out` is untouched, and callers leave the bone or slot as it is.
  if (t.times.empty() || time < t.times[0]) return false;
  const int n = t.Stride();
  const size_t i = keyAt(t.times, time);
  const float* a = &t.values[i * size_t(n)];
  // The last key has no successor to blend with, so its value holds for the rest of the time.
  if (i + 1 >= t.times.size()) {
    std::copy(a, a + n, out);
    return true;
  }
  const float* b = a + n;
  const float span = t.times[i + 1] - t.times[i];
  const float eased = t.curves[i].Apply(span > 0 ? (time - t.times[i]) / span : 1.0f);
  // For angles the difference is wrapped: from 170 to -170 is -340, which becomes 20, so halfway
  // gives 180 instead of swinging back through 0.
  for (int k = 0; k < n; ++k) out[k] = a[k] + (angles ? wrap180(b[k] - a[k]) : b[k] - a[k]) * eased;
  return true;
}

void fireEvents(const Timeline& t, float lastTime, float time, std::vector<Event>* events) {
  // The range is open at the start and closed at the end, so an event at 0.5 fires in the step 0
  // to 0.5 and not again in 0.5 to 1.
  for (const Event& e : t.events)
    if (e.time > lastTime && e.time <= time) events->push_back(e);
}

}  // namespace

float Curve::Apply(float percent) const {
  percent = percent < 0 ? 0 : (percent > 1 ? 1 : percent);
  if (kind == Linear) return percent;
  // Stepped holds the earlier key's value until keyAt moves on to the next key.
  if (kind == Stepped) return 0;
  // x(s) rises from 0 to 1 (the reader keeps cx1 and cx2 inside 0..1): halve
  // the interval until s is known to well below a float's step.
  float lo = 0, hi = 1;
  for (int i = 0; i < 40; ++i) {
    const float mid = (lo + hi) / 2;
    if (bezier(0, cx1, cx2, 1, mid) < percent) lo = mid;
    else hi = mid;
  }
  // `percent` is a position on x, so `s` is solved first and then put through y. The result is not
  // clamped: cy values outside 0..1 can overshoot the keys.
  return bezier(0, cy1, cy2, 1, (lo + hi) / 2);
}

int Timeline::Stride() const {
  switch (type) {
    case TimelineType::Rotate: return 1;
    case TimelineType::Translate:
    case TimelineType::Scale: return 2;
    case TimelineType::Color: return 4;
    // Attachment, draw-order and event keys live in their own vectors, not in `values`.
    default: return 0;
  }
}

void Animation::Apply(Skeleton& skeleton, float lastTime, float time, bool loop, std::vector<Event>* events,
                      float alpha) const {
  bool wrapped = false;
  if (loop && duration > 0) {
    // A negative lastTime means nothing has been played yet. It stays unwrapped so that an event
    // at time 0 lies inside the first range.
    const float lt = lastTime < 0 ? lastTime : wrapTime(lastTime, duration);
    time = wrapTime(time, duration);
    // With a duration of 2, a step from 1.8 to 2.3 becomes 1.8 to 0.3; the end lying before the
    // start shows that the loop point was passed.
    wrapped = lastTime >= 0 && lt > time;
    lastTime = lt;
  }
  for (const Timeline& t : timelines) {
    float v[4];
    switch (t.type) {
      case TimelineType::Rotate: {
        if (!sample(t, time, v, true)) break;
        Bone& bone = skeleton.bones[size_t(t.target)];
        const float target = bone.data->rotation + v[0];
        // Rotation keys are offsets from the setup rotation. A partial weight turns the short way
        // from the current pose: from 170 towards -170 at 0.5 gives 180.
        bone.rotation = alpha >= 1 ? target : bone.rotation + wrap180(target - bone.rotation) * alpha;
        break;
      }
      case TimelineType::Translate: {
        if (!sample(t, time, v, false)) break;
        Bone& bone = skeleton.bones[size_t(t.target)];
        // Keys are offsets from the setup position: setup 10, key 5, current 0 and weight 0.5 give
        // 7.5.
        bone.x += (bone.data->x + v[0] - bone.x) * alpha;
        bone.y += (bone.data->y + v[1] - bone.y) * alpha;
        break;
      }
      case TimelineType::Scale: {
        if (!sample(t, time, v, false)) break;
        Bone& bone = skeleton.bones[size_t(t.target)];
        // Scale keys multiply the setup scale: setup 2 and key 1.5 aim for 3.
        bone.scaleX += (bone.data->scaleX * v[0] - bone.scaleX) * alpha;
        bone.scaleY += (bone.data->scaleY * v[1] - bone.scaleY) * alpha;
        break;
      }
      case TimelineType::Color: {
        if (!sample(t, time, v, false)) break;
        Slot& s = skeleton.slots[size_t(t.target)];
        // Colour keys are absolute; the slot's setup colour plays no part.
        s.r += (v[0] - s.r) * alpha;
        s.g += (v[1] - s.g) * alpha;
        s.b += (v[2] - s.b) * alpha;
        s.a += (v[3] - s.a) * alpha;
        break;
      }
      case TimelineType::Attachment: {
        if (t.times.empty() || time < t.times[0]) break;
        const auto& name = t.names[keyAt(t.times, time)];
        // Attachments cannot be blended, so `alpha` is ignored and the new one shows at once, even
        // early in a mix. A key without a name empties the slot.
        skeleton.slots[size_t(t.target)].attachment = name ? skeleton.GetAttachment(t.target, *name) : nullptr;
        break;
      }
      case TimelineType::DrawOrder: {
        if (t.times.empty() || time < t.times[0]) break;
        const std::vector<int>& order = t.drawOrders[keyAt(t.times, time)];
        if (order.empty()) {
          // The setup order is simply the slot indexes in ascending order.
          for (size_t i = 0; i < skeleton.drawOrder.size(); ++i) skeleton.drawOrder[i] = int(i);
        } else {
          skeleton.drawOrder = order;
        }
        break;
      }
      case TimelineType::Event:
        if (events == nullptr) break;
        if (wrapped) {
          // A wrapped step is split in two: 1.8 to 0.3 fires the events in (1.8, 2] and then those
          // up to 0.3, starting from -1 so that an event at 0 is included.
          fireEvents(t, lastTime, duration, events);
          fireEvents(t, -1, time, events);
        } else {
          fireEvents(t, lastTime, time, events);
        }
        break;
    }
  }
}

// ---- Mixing ----------------------------------------------------------------

bool AnimationStateData::SetMix(const std::string& from, const std::string& to, float duration) {
  const Animation* a = data_->FindAnimation(from);
  const Animation* b = data_->FindAnimation(to);
  if (a == nullptr || b == nullptr) return false;
  SetMix(a, b, duration);
  return true;
}

void AnimationStateData::SetMix(const Animation* from, const Animation* to, float duration) {
  // The pair is ordered: a mix from one animation to another does not cover the way back. Setting
  // the same pair again replaces its duration.
  mixes_[{from, to}] = duration;
}

float AnimationStateData::GetMix(const Animation* from, const Animation* to) const {
  auto it = mixes_.find({from, to});
  // A stored 0 counts as an entry, so it switches mixing off for that pair whatever defaultMix is.
  return it == mixes_.end() ? defaultMix : it->second;
}

// ---- State -----------------------------------------------------------------

void AnimationState::notify(int track, int kind, const Event* event, int loopCount) {
  if (listener != nullptr) listener(*this, track, kind, event, loopCount);
}

TrackEntry* AnimationState::SetAnimation(int track, const Animation* animation, bool loop) {
  if (track < 0 || animation == nullptr) return nullptr;
  if (size_t(track) >= tracks_.size()) tracks_.resize(size_t(track) + 1);
  auto entry = std::make_unique<TrackEntry>();
  entry->animation = animation;
  entry->loop = loop;
  entry->endTime = animation->duration;
  // The old entry leaves the table before EVENT_END is sent, so GetCurrent gives null for this
  // track inside the listener, unless the listener sets a new one.
  std::unique_ptr<TrackEntry> current = std::move(tracks_[size_t(track)]);
  if (current) {
    notify(track, EVENT_END, nullptr, 0);
    const float mix = data_->GetMix(current->animation, animation);
    // Without a mix time the old entry is freed on return, and the new one poses at full weight
    // from its first Apply.
    if (mix > 0) {
      entry->mixDuration = mix;
      current->previous.reset();  // only the latest animation mixes out
      entry->previous = std::move(current);
    }
  }
  if (size_t(track) >= tracks_.size()) tracks_.resize(size_t(track) + 1);  // the listener may have cleared tracks
  tracks_[size_t(track)] = std::move(entry);
  TrackEntry* result = tracks_[size_t(track)].get();
  notify(track, EVENT_START, nullptr, 0);
  return result;
}

bool AnimationState::SetAnimationByName(int track, const std::string& name, bool loop) {
  const Animation* a = data_->Data()->FindAnimation(name);
  return a != nullptr && SetAnimation(track, a, loop) != nullptr;
}

void AnimationState::ClearTrack(int track) {
  if (track < 0 || size_t(track) >= tracks_.size() || !tracks_[size_t(track)]) return;
  // Taken out first, so the listener sees an empty track while the entry lives until the function
  // returns. The table keeps its size, so other tracks keep their numbers.
  std::unique_ptr<TrackEntry> gone = std::move(tracks_[size_t(track)]);
  notify(track, EVENT_END, nullptr, 0);
}

void AnimationState::ClearTracks() {
  // TrackCount is read again on each round, because the listener can add or clear tracks.
  for (int i = 0; i < TrackCount(); ++i) ClearTrack(i);
  tracks_.clear();
}

TrackEntry* AnimationState::GetCurrent(int track) const {
  if (track < 0 || size_t(track) >= tracks_.size()) return nullptr;
  return tracks_[size_t(track)].get();
}

void AnimationState::Update(float delta) {
  delta *= timeScale;
  for (auto& e : tracks_) {
    if (!e) continue;
    const float d = delta * e->timeScale;
    e->time += d;
    if (e->previous) {
      // The outgoing entry moves by the new entry's step and not by its own timeScale, so both
      // stay in pace with mixTime.
      e->previous->time += d;
      e->mixTime += d;
    }
  }
}

// Events and completions fire only for time moving forwards: a rewinding
// update poses the earlier time but crosses no key again.
void AnimationState::Apply(Skeleton& skeleton) {
  for (size_t i = 0; i < tracks_.size(); ++i) {
    TrackEntry* e = tracks_[i].get();
    if (e == nullptr) continue;
    float alpha = 1;
    if (e->previous) {
      TrackEntry& p = *e->previous;
      // The outgoing animation is posed at full weight and without an event list, so it fires no
      // events while it fades.
      p.animation->Apply(skeleton, p.lastTime, p.time, p.loop, nullptr, 1);
      p.lastTime = p.time;
      // A mixTime of 0.1 with a mixDuration of 0.4 gives a weight of 0.25. On reaching 1 the
      // outgoing entry is dropped.
      alpha = e->mixDuration > 0 ? e->mixTime / e->mixDuration : 1;
      if (alpha >= 1) {
        alpha = 1;
        e->previous.reset();
      }
    }
    const bool forward = e->time >= e->lastTime;
    events_.clear();
    e->animation->Apply(skeleton, e->lastTime, e->time, e->loop, forward ? &events_ : nullptr, alpha);
    // These are copied, and lastTime is moved on, before any listener call, since the listener may
    // replace and free the entry.
    const float last = e->lastTime, now = e->time, duration = e->endTime;
    e->lastTime = e->time;
    // The list is moved out of the shared scratch vector, so a listener that calls Apply again
    // cannot change it during the walk.
    const std::vector<Event> fired = std::move(events_);
    for (const Event& ev : fired) {
      notify(int(i), EVENT_EVENT, &ev, 0);
      if (i >= tracks_.size() || tracks_[i].get() != e) break;  // the listener replaced the track
    }
    // The pointer is compared before `e` is used again, as the entry may be gone. A duration of 0
    // also stops here, ahead of the divisions.
    if (i >= tracks_.size() || tracks_[i].get() != e || !forward || duration <= 0) continue;
    if (e->loop) {
      // Loops are counted in whole durations: with 2, a step from 3.8 to 4.1 goes from 1 to 2 and
      // reports 2. A step over several loops makes one call with the latest count.
      const float from = std::floor((last < 0 ? 0 : last) / duration), to = std::floor(now / duration);
      if (to > from) notify(int(i), EVENT_COMPLETE, nullptr, int(to));
    } else if (last < duration && now >= duration) {
      // Only the step that crosses the end gets here, so a track left running past it completes
      // once.
      notify(int(i), EVENT_COMPLETE, nullptr, 1);
    }
  }
}

// ---- Bounds ----------------------------------------------------------------

void SkeletonBounds::Update(const Skeleton& skeleton, bool updateAabb) {
  polygons.clear();
  boundingBoxes.clear();
  // Slots are walked by index, not in draw order, which decides the first hit of ContainsPoint and
  // IntersectsSegment. Both lists are filled together, so one index serves both.
  for (const Slot& slot : skeleton.slots) {
    if (slot.attachment == nullptr || slot.attachment->type != AttachmentType::BoundingBox) continue;
    const auto* box = static_cast<const BoundingBoxAttachment*>(slot.attachment);
    std::vector<float> p(size_t(box->worldVerticesLength));
    box->ComputeWorldVertices(skeleton, slot, p.data());
    polygons.push_back(std::move(p));
    boundingBoxes.push_back(box);
  }
  if (!updateAabb) return;
  minX = minY = maxX = maxY = 0;
  // The first point sets all four bounds; otherwise the starting zeros would pull the origin into
  // the rectangle. With no polygons it stays all 0.
  bool first = true;
  for (const auto& p : polygons) {
    for (size_t i = 0; i + 1 < p.size(); i += 2) {
      if (first || p[i] < minX) minX = p[i];
      if (first || p[i] > maxX) maxX = p[i];
      if (first || p[i + 1] < minY) minY = p[i + 1];
      if (first || p[i + 1] > maxY) maxY = p[i + 1];
      first = false;
    }
  }
}

bool SkeletonBounds::AabbContainsPoint(float x, float y) const {
  return x >= minX && x <= maxX && y >= minY && y <= maxY;
}

bool SkeletonBounds::AabbIntersectsSegment(float x1, float y1, float x2, float y2) const {
  // Rejects a segment with both ends on or beyond the same side. This also means that the line
  // tests below can stand for the segment itself.
  if ((x1 <= minX && x2 <= minX) || (y1 <= minY && y2 <= minY) || (x1 >= maxX && x2 >= maxX) ||
      (y1 >= maxY && y2 >= maxY))
    return false;
  // A vertical segment makes `m` infinite: both y tests then fail, the division by `m` gives 0,
  // and x1 itself is tested against the sides.
  const float m = (y2 - y1) / (x2 - x1);
  float y = m * (minX - x1) + y1;
  if (y > minY && y < maxY) return true;
  y = m * (maxX - x1) + y1;
  if (y > minY && y < maxY) return true;
  float x = (minY - y1) / m + x1;
  if (x > minX && x < maxX) return true;
  x = (maxY - y1) / m + x1;
  return x > minX && x < maxX;
}

bool SkeletonBounds::PolygonContainsPoint(const std::vector<float>& p, float x, float y) {
  const size_t n = p.size() / 2;
  bool inside = false;
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const float xi = p[2 * i], yi = p[2 * i + 1], xj = p[2 * j], yj = p[2 * j + 1];
    // Flips for each edge crossed to the right of the point: in a square from 0 to 10, the point
    // (5, 5) meets only the edge at x = 10 and is inside. The first test also rules out yi == yj,
    // so the division is never by zero.
    if ((yi < y) != (yj < y) && x < xi + (y - yi) / (yj - yi) * (xj - xi)) inside = !inside;
  }
  return n >= 3 && inside;
}

bool SkeletonBounds::PolygonIntersectsSegment(const std::vector<float>& p, float x1, float y1, float x2,
                                              float y2) {
  const size_t n = p.size() / 2;
  if (n < 2) return false;
  auto cross = [](float ax, float ay, float bx, float by) { return ax * by - ay * bx; };
  const float dx = x2 - x1, dy = y2 - y1;
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const float x3 = p[2 * j], y3 = p[2 * j + 1], ex = p[2 * i] - x3, ey = p[2 * i + 1] - y3;
    const float denom = cross(dx, dy, ex, ey);
    // Parallel edges and zero-length segments have no single crossing point, so they are skipped.
    if (denom == 0) continue;
    // `t` is the fraction along the segment and `u` along the edge. For (0, 0) to (10, 0) and an
    // edge from (5, -5) to (5, 5), denom is 100 and both are 0.5. Touching an end counts; a
    // segment wholly inside the polygon crosses nothing and gives false.
    const float t = cross(x3 - x1, y3 - y1, ex, ey) / denom;
    const float u = cross(x3 - x1, y3 - y1, dx, dy) / denom;
    if (t >= 0 && t <= 1 && u >= 0 && u <= 1) return true;
  }
  return false;
}

const BoundingBoxAttachment* SkeletonBounds::ContainsPoint(float x, float y) const {
  for (size_t i = 0; i < polygons.size(); ++i)
    if (PolygonContainsPoint(polygons[i], x, y)) return boundingBoxes[i];
  return nullptr;
}

const BoundingBoxAttachment* SkeletonBounds::IntersectsSegment(float x1, float y1, float x2, float y2) const {
  for (size_t i = 0; i < polygons.size(); ++i)
    if (PolygonIntersectsSegment(polygons[i], x1, y1, x2, y2)) return boundingBoxes[i];
  return nullptr;
}

}  // namespace skel
