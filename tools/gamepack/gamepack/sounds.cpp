/*
 * Gathers sounds, audio groups and wave data while a game is described, then lays them out as
 * chunks. The section handlers parse key lines into the builder's shared Sounds extension, and
 * Write later turns its vectors into SOND, AGRP and AUDO. Indexes returned by the Add methods are
 * positions in those vectors, so the order of calls decides the numbers stored in the output.
 * Waves for groups above 0 are kept apart, and GroupFiles wraps them in containers of their own,
 * using the same AUDO payload writer as the game file.
 */
#include "gamepack/sounds.h"

#include <cmath>
#include <stdexcept>

#include "gamepack/source.h"

namespace gamepack {

namespace {

// count, count offset slots, then each entry: {u32 size, bytes} padded to 4.
void writeAudoPayload(Chunk& audo, const std::vector<Bytes>& waves) {
  ByteWriter& p = audo.Payload();
  p.U32(uint32_t(waves.size()));
  size_t table = p.Size();
  for (size_t i = 0; i < waves.size(); ++i) p.U32(0);
  for (size_t i = 0; i < waves.size(); ++i) {
    // Slots are written as zeros first because an entry's position is known only when it is
    // reached. With two waves the count is at 0, the slots at 4 and 8, and the first entry at 12;
    // if that wave has 5 bytes it ends at 21 and the next entry starts at 24.
    audo.FixChunkOffsetAt(uint32_t(table + 4 * i), audo, uint32_t(p.Size()));
    p.U32(uint32_t(waves[i].size()));
    p.Append(waves[i]);
    p.AlignTo(4);
  }
}

}  // namespace

Bytes MakeWave(const Bytes& samples, const WaveOptions& w) {
  ByteWriter b;
  b.Text("RIFF");
  b.U32(0);
  b.Text("WAVE");
  auto fmt = [&] {
    b.Text("fmt ");
    // The stated size leaves out the pad byte: fmtExtra 3 gives size 19 but 4 zero bytes after the
    // fixed 16.
    b.U32(16 + w.fmtExtra);
    b.U16(w.formatTag);
    b.U16(uint16_t(w.channels));
    b.U32(uint32_t(w.rate));
    // Bytes per second: 44100 Hz, 1 channel and 16 bits give 88200.
    b.U32(uint32_t(w.rate * w.channels * w.bits / 8));
    b.U16(uint16_t(w.channels * w.bits / 8));
    b.U16(uint16_t(w.bits));
    b.Zeros(w.fmtExtra + (w.fmtExtra & 1));
  };
  auto data = [&] {
    b.Text("data");
    // The delta changes only the stated size; the samples that follow are written whole, so a
    // nonzero delta makes header and content disagree on purpose.
    b.U32(uint32_t(int64_t(samples.size()) + w.dataSizeDelta));
    b.Append(samples);
    if (samples.size() & 1) b.U8(0);
  };
  if (w.listFirst) {
    b.Text("LIST");
    b.U32(5);
    b.Text("INFOx");
    b.U8(0);  // pad byte of the odd size
  }
  if (w.dataFirst) data();
  fmt();
  if (w.oddChunkAfterFmt) {
    b.Text("junk");
    b.U32(3);
    b.Text("abc");
    b.U8(0);
  }
  if (!w.dataFirst) data();
  // The RIFF size excludes its own tag and size field, and is known only now: 4 sample bytes with
  // default options make a 48-byte image and a size of 40.
  b.PatchU32(4, uint32_t(b.Size() - 8));
  return b.Data();
}

Bytes SinePcm16(int rate, double seconds, double hz, double amplitude, int channels) {
  ByteWriter b;
  long frames = std::lround(rate * seconds);
  for (long i = 0; i < frames; ++i) {
    // Scaling by 32767 keeps amplitude 1 inside the 16-bit range; amplitude 0.5 peaks at 16384
    // after rounding.
    auto s = int16_t(std::lround(std::sin(2 * M_PI * hz * double(i) / rate) * amplitude * 32767));
    for (int c = 0; c < channels; ++c) b.U16(uint16_t(s));
  }
  return b.Data();
}

uint32_t Sounds::AddSound(SoundAsset sound) {
  sounds_.push_back(std::move(sound));
  return uint32_t(sounds_.size() - 1);
}

uint32_t Sounds::AddEmptySound() {
  // The empty element holds its place, so sounds added later keep indexes that count it.
  sounds_.push_back(std::nullopt);
  return uint32_t(sounds_.size() - 1);
}

uint32_t Sounds::AddWave(Bytes data) {
  waves_.push_back(std::move(data));
  return uint32_t(waves_.size() - 1);
}

uint32_t Sounds::AddGroupWave(uint32_t group, Bytes data) {
  // Grows the outer list on demand: a first wave for group 3 creates lists 0 to 3, and the groups
  // skipped stay empty until used.
  if (groupWaves_.size() <= group) groupWaves_.resize(size_t(group) + 1);
  groupWaves_[group].push_back(std::move(data));
  return uint32_t(groupWaves_[group].size() - 1);
}

std::vector<std::pair<std::string, Bytes>> Sounds::GroupFiles() const {
  std::vector<std::pair<std::string, Bytes>> files;
  // Starts at 1 because the entries of group 0 are in waves_ and go into the game file itself.
  for (size_t g = 1; g < groupWaves_.size(); ++g) {
    if (groupWaves_[g].empty()) continue;
    files.emplace_back("audiogroup" + std::to_string(g) + ".dat", BuildAudioGroupFile(groupWaves_[g]));
  }
  return files;
}

uint32_t Sounds::AddGroup(std::string name) {
  groups_.push_back(std::move(name));
  return uint32_t(groups_.size() - 1);
}

std::vector<std::string> Sounds::Write(GameBuilder& game, FormWriter& writer, StringPool& pool) {
  std::vector<std::string> tags;
  if (!sounds_.empty()) {
    Chunk& sond = writer.Add("SOND");
    ByteWriter& p = sond.Payload();
    p.U32(uint32_t(sounds_.size()));
    size_t table = p.Size();
    for (size_t i = 0; i < sounds_.size(); ++i) p.U32(0);
    for (size_t i = 0; i < sounds_.size(); ++i) {
      // The table slot keeps its zero, and no asset is registered for this index.
      if (!sounds_[i]) continue;
      const SoundAsset& s = *sounds_[i];
      // The name is registered here, at write time, under its table index, which also counts the
      // empty slots before it.
      game.RegisterAsset("sound", s.name, uint32_t(i));
      sond.FixChunkOffsetAt(uint32_t(table + 4 * i), sond, uint32_t(p.Size()));
      sond.StringOffset(pool, s.name);
      p.U32(s.kind);
      sond.OptStringOffset(pool, s.extension);
      sond.OptStringOffset(pool, s.fileName);
      p.U32(s.effects);
      p.F32(s.volume);
      p.F32(s.pan);
      p.U32(s.group);
      p.U32(s.audoIndex);
    }
    tags.push_back("SOND");
  }
  if (!groups_.empty()) {
    Chunk& agrp = writer.Add("AGRP");
    ByteWriter& p = agrp.Payload();
    // Each table slot points to a 4-byte record, which in turn holds the offset of the group's
    // name.
    p.U32(uint32_t(groups_.size()));
    size_t table = p.Size();
    for (size_t i = 0; i < groups_.size(); ++i) p.U32(0);
    for (size_t i = 0; i < groups_.size(); ++i) {
      agrp.FixChunkOffsetAt(uint32_t(table + 4 * i), agrp, uint32_t(p.Size()));
      agrp.StringOffset(pool, groups_[i]);
    }
    tags.push_back("AGRP");
  }
  // Sounds without waves of their own still get an AUDO chunk, with a count of 0.
  if (!sounds_.empty() || !waves_.empty()) {
    writeAudoPayload(writer.Add("AUDO"), waves_);
    tags.push_back("AUDO");
  }
  return tags;
}

namespace {

// Shared by the whole process and null until SetOggEncoder is called, which SoundSection checks
// before use.
OggEncoder s_oggEncoder = nullptr;

}  // namespace

void SetOggEncoder(OggEncoder encoder) { s_oggEncoder = encoder; }

// Fills a local SoundAsset key by key and touches the Sounds extension only after the last line,
// so the order of keys such as group and tone does not matter.
void SoundSection(const Section& s, SourceContext& c) {
  if (s.name.empty()) c.Fail(s.line, "[sound] needs a name: [sound NAME]");
  SoundAsset a;
  a.name = s.name;
  std::optional<Bytes> tone;  // the sound's own entry: tone, ogg or data
  std::string entryKey;
  bool audoGiven = false;
  for (const SourceLine& l : s.lines) {
    if (l.code) c.Fail(l.line, "[sound] takes no code blocks");
    const std::string& k = l.tokens[0].text;
    if (k == "kind" || k == "effects" || k == "group" || k == "audo") {
      c.Count(l, 1, 1);
      auto v = uint32_t(c.Int(l, 1, INT32_MIN, UINT32_MAX));
      (k == "kind" ? a.kind : k == "effects" ? a.effects : k == "group" ? a.group : a.audoIndex) = v;
      audoGiven |= k == "audo";
    } else if (k == "preload") {
      c.Count(l, 0, 0);
      a.group = 1;  // the older sound system reads the group field as the preload flag
    } else if (k == "extension" || k == "file") {
      c.Count(l, 1, 1);
      (k == "extension" ? a.extension : a.fileName) = c.OptText(l, 1);
    } else if (k == "volume" || k == "pan") {
      c.Count(l, 1, 1);
      (k == "volume" ? a.volume : a.pan) = float(c.Real(l, 1));
    } else if (k == "tone" || k == "ogg") {
      c.Count(l, 4, 5);
      if (tone) c.Fail(l.line, "sound " + s.name + " has more than one of tone, ogg and data");
      entryKey = k;
      WaveOptions w;
      w.rate = int(c.Int(l, 1, k == "ogg" ? 8000 : 1, k == "ogg" ? 192000 : 384000));
      w.channels = l.tokens.size() > 5 ? int(c.Int(l, 5, 1, k == "ogg" ? 8 : 2)) : 1;
      double seconds = c.Real(l, 2);
      // Written as a negated test so that a NaN length is refused as well.
      if (!(seconds > 0 && seconds <= 60)) c.Fail(l.line, k + " lasts more than 0 and at most 60 seconds");
      if (k == "tone") {
        tone = MakeWave(SinePcm16(w.rate, seconds, c.Real(l, 3), c.Real(l, 4), w.channels), w);
      } else {
        if (s_oggEncoder == nullptr) c.Fail(l.line, "the ogg key needs the gamepack tool's Ogg encoder");
        try {
          tone = s_oggEncoder(w.rate, seconds, c.Real(l, 3), c.Real(l, 4), w.channels);
        } catch (const std::runtime_error& e) {
          c.Fail(l.line, e.what());
        }
      }
    } else if (k == "data") {
      c.Count(l, 1, 1);
      if (tone) c.Fail(l.line, "sound " + s.name + " has more than one of tone, ogg and data");
      entryKey = k;
      tone = c.ReadBesideSource(l, c.Text(l, 1));
    } else {
      c.Fail(l.line,
             "unknown key '" + k + "' in [sound]; known: kind extension file effects volume pan group preload audo tone ogg data");
    }
  }
  if (tone && audoGiven) c.Fail(s.line, "sound " + s.name + " has both audo and " + entryKey);
  Sounds& sounds = c.builder.Extension<Sounds>();
  if (tone) {
    // A group counts only if it has already been added: with two groups, group 1 goes to a group
    // file, while group 2 falls back to the game's AUDO. So does a preload sound when no groups
    // exist.
    bool inGroupFile = a.group > 0 && a.group < sounds.GroupCount();
    // The index is local to whichever list received the wave, so it means nothing without the
    // sound's group.
    a.audoIndex = inGroupFile ? sounds.AddGroupWave(a.group, std::move(*tone)) : sounds.AddWave(std::move(*tone));
  }
  sounds.AddSound(std::move(a));
}

void AudioGroupsSection(const Section& s, SourceContext& c) {
  for (const SourceLine& l : s.lines) {
    if (l.code || l.tokens[0].text != "group") c.Fail(l.line, "[audiogroups] holds lines: group NAME...");
    for (size_t i = 1; i < l.tokens.size(); ++i) c.builder.Extension<Sounds>().AddGroup(c.Text(l, i));
  }
}

Bytes BuildAudioGroupFile(const std::vector<Bytes>& waves) {
  StringPool pool;
  FormWriter writer(pool);
  writeAudoPayload(writer.Add("AUDO"), waves);
  // Naming AUDO in the order puts it first in the container, ahead of anything else the writer
  // emits.
  writer.SetOrder({"AUDO"});
  return writer.Finish();
}

}  // namespace gamepack
