/*
 * Holds paths and time lines in numbered slots, fills them from their source sections and writes
 * them as the PATH and TMLN chunks. Both classes share the helpers for placing, registering and
 * writing the offset table, so gaps and duplicate indices behave alike. Paths refer to nothing
 * else, while each time line moment names a code entry that must be known when TMLN is written.
 */
#include "gamepack/paths.h"

#include "gamepack/source.h"

namespace gamepack {

namespace {

// One action record (the runner reads only the code index at +32).
constexpr uint32_t kActionWords = 14;

// Puts the asset at the given index or after the last slot. Growing to reach an index leaves empty
// slots in between, and an occupied slot is an error rather than being overwritten. `kind` serves
// only the error message.
template <typename T>
uint32_t place(std::vector<std::optional<T>>& slots, T asset, std::optional<uint32_t> index, const char* kind) {
  const uint32_t at = index ? *index : uint32_t(slots.size());
  if (at >= slots.size()) slots.resize(at + 1);
  if (slots[at]) throw Error(std::string(kind) + " index " + std::to_string(at) + " is used twice");
  slots[at] = std::move(asset);
  return at;
}

template <typename T>
void registerAll(GameBuilder& game, const std::vector<std::optional<T>>& slots, const char* kind) {
  // Registers each asset under its slot number, gaps included in the count, so the number found by
  // name matches the position in the chunk's offset table.
  for (size_t i = 0; i < slots.size(); ++i)
    if (slots[i]) game.RegisterAsset(kind, slots[i]->name, uint32_t(i));
}

// The chunk's count and offset table; returns the table's position.
size_t writeTable(ByteWriter& p, size_t count) {
  p.U32(uint32_t(count));
  const size_t table = p.Size();
  for (size_t i = 0; i < count; ++i) p.U32(0);
  return table;
}

// Reads the single value of an `index` line. The limit of 1048576 keeps a mistyped index from
// growing the slot list without bound.
std::optional<uint32_t> indexKey(const SourceContext& c, const SourceLine& l) {
  c.Count(l, 1, 1);
  return uint32_t(c.Int(l, 1, 0, 1 << 20));
}

}  // namespace

uint32_t Paths::AddPath(PathAsset path, std::optional<uint32_t> index) {
  return place(paths_, std::move(path), index, "path");
}

void Paths::Prepare(GameBuilder& game) { registerAll(game, paths_, "path"); }

std::vector<std::string> Paths::Write(GameBuilder&, FormWriter& writer, StringPool& pool) {
  if (paths_.empty()) return {};
  Chunk& c = writer.Add("PATH");
  ByteWriter& p = c.Payload();
  const size_t table = writeTable(p, paths_.size());
  for (size_t i = 0; i < paths_.size(); ++i) {
    // The table entry of an empty slot stays 0, which keeps the positions of later paths equal to
    // their indices.
    if (!paths_[i]) continue;
    const PathAsset& a = *paths_[i];
    c.FixChunkOffsetAt(uint32_t(table + 4 * i), c, uint32_t(p.Size()));
    // An unnamed path has a zero word in place of the string offset, so the record keeps its size.
    // Its name is still registered and can be used to refer to it.
    if (a.hasName) {
      c.StringOffset(pool, a.name);
    } else {
      p.U32(0);
    }
    p.U32(a.kind);
    p.U32(a.closed);
    p.U32(a.precision);
    // The count must directly precede the points, each of which takes three floats, 12 bytes.
    p.U32(uint32_t(a.points.size()));
    for (const PathControlPoint& pt : a.points) {
      p.F32(pt.x);
      p.F32(pt.y);
      p.F32(pt.speed);
    }
  }
  return {"PATH"};
}

uint32_t TimeLines::AddTimeLine(TimeLineAsset timeLine, std::optional<uint32_t> index) {
  return place(timeLines_, std::move(timeLine), index, "time line");
}

void TimeLines::Prepare(GameBuilder& game) { registerAll(game, timeLines_, "timeline"); }

std::vector<std::string> TimeLines::Write(GameBuilder& game, FormWriter& writer, StringPool& pool) {
  if (timeLines_.empty()) return {};
  Chunk& c = writer.Add("TMLN");
  ByteWriter& p = c.Payload();
  const size_t table = writeTable(p, timeLines_.size());
  for (size_t i = 0; i < timeLines_.size(); ++i) {
    if (!timeLines_[i]) continue;
    const TimeLineAsset& a = *timeLines_[i];
    c.FixChunkOffsetAt(uint32_t(table + 4 * i), c, uint32_t(p.Size()));
    c.StringOffset(pool, a.name);
    p.U32(uint32_t(a.moments.size()));
    const size_t pairs = p.Size();
    // The pairs of time and offset must lie next to each other, so they are all written first and
    // the action lists follow in a second pass. Moments keep the order in which they were added;
    // nothing sorts them by time.
    for (const TimeLineMoment& m : a.moments) {
      p.U32(uint32_t(m.time));
      p.U32(0);  // the action list's offset, fixed below
    }
    for (size_t k = 0; k < a.moments.size(); ++k) {
      const TimeLineMoment& m = a.moments[k];
      auto code = game.FindCode(m.codeName);
      if (!code) throw Error("time line " + a.name + ": unknown code entry '" + m.codeName + "'");
      // Each pair takes 8 bytes with its offset in the second word, so the offset of moment 2 is
      // patched at pairs + 20.
      c.FixChunkOffsetAt(uint32_t(pairs + 8 * k + 4), c, uint32_t(p.Size()));
      p.U32(1);  // one action
      // Points just past itself, where the action record begins; the 4 is the size of this offset
      // word.
      c.ChunkOffset(c, uint32_t(p.Size() + 4));
      // The code index goes into word 8, byte 32 of the record, and the remaining words are zero.
      for (uint32_t w = 0; w < kActionWords; ++w) p.U32(w == 8 ? uint32_t(*code) : 0);
    }
  }
  return {"TMLN"};
}

// The path is built up locally and added after the last line, so `index` may stand anywhere in the
// section.
void PathSection(const Section& s, SourceContext& c) {
  if (s.name.empty()) c.Fail(s.line, "[path] needs a name: [path NAME]");
  PathAsset a;
  a.name = s.name;
  std::optional<uint32_t> index;
  for (const SourceLine& l : s.lines) {
    const std::string& k = l.tokens[0].text;
    if (l.code) c.Fail(l.line, "'" + k + "' takes no code block");
    if (k == "index") {
      index = indexKey(c, l);
    } else if (k == "kind") {
      c.Count(l, 1, 1);
      const std::string& v = l.tokens[1].text;
      // Besides the two names any 32-bit number is accepted and written unchanged, so `smooth` and
      // 1 mean the same.
      a.kind = v == "straight" ? 0 : v == "smooth" ? 1 : uint32_t(c.Int(l, 1, INT32_MIN, UINT32_MAX));
    } else if (k == "closed") {
      c.Count(l, 0, 1);
      a.closed = c.Bool(l, 1) ? 1 : 0;
    } else if (k == "precision") {
      c.Count(l, 1, 1);
      a.precision = uint32_t(c.Int(l, 1, INT32_MIN, UINT32_MAX));
    } else if (k == "no_name") {
      c.Count(l, 0, 0);
      a.hasName = false;
    } else if (k == "point") {
      c.Count(l, 2, 3);
      // The speed is optional and defaults to 100: `point 10 20` gives x 10, y 20, speed 100.
      a.points.push_back({float(c.Real(l, 1)), float(c.Real(l, 2)), l.tokens.size() > 3 ? float(c.Real(l, 3)) : 100.0f});
    } else {
      c.Fail(l.line, "unknown key '" + k + "' in [path]; known: index kind closed precision no_name point");
    }
  }
  c.builder.Extension<Paths>().AddPath(std::move(a), index);
}

// Reads moments in source order. Code given in a block is handed to the context under a generated
// name, so from then on both forms of `moment` are just a time and a code name.
void TimeLineSection(const Section& s, SourceContext& c) {
  if (s.name.empty()) c.Fail(s.line, "[timeline] needs a name: [timeline NAME]");
  TimeLineAsset a;
  a.name = s.name;
  std::optional<uint32_t> index;
  for (const SourceLine& l : s.lines) {
    const std::string& k = l.tokens[0].text;
    if (k == "index") {
      if (l.code) c.Fail(l.line, "'index' takes no code block");
      index = indexKey(c, l);
    } else if (k == "moment") {
      c.Count(l, 1, l.code ? 1 : 2);
      TimeLineMoment m;
      m.time = int32_t(c.Int(l, 1, INT32_MIN, INT32_MAX));
      if (l.code) {
        // The time is used as written in the source, so `moment 30` with a block in [timeline
        // intro] gives bvl_Timeline_intro_30.
        m.codeName = "bvl_Timeline_" + s.name + "_" + l.tokens[1].text;
        c.AddInlineCode(m.codeName, *l.code);
      } else {
        // The first count also lets through a line with only a time, which is enough when a block
        // follows; without a block the code name is required.
        c.Count(l, 2, 2);
        m.codeName = c.Text(l, 2);
      }
      a.moments.push_back(std::move(m));
    } else {
      c.Fail(l.line, "unknown key '" + k + "' in [timeline]; known: index moment");
    }
  }
  // A duplicate index shows up only here, as an Error from place that gives the index but no
  // source line.
  c.builder.Extension<TimeLines>().AddTimeLine(std::move(a), index);
}

}  // namespace gamepack
