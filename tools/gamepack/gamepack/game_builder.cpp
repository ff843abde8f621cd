/*
 * Holds the content of a test game and turns it into a game file, plus a second file with debug
 * information. Code, variables, functions, scripts and extensions are collected first, with names
 * left unresolved; the build then writes each chunk and looks names up as code indices. The code
 * chunk comes before the variable and function chunks, because these need the position of each
 * bytecode block to link the uses of a name into a chain. Chunks may be written and then left out:
 * the final tag list decides what goes into the file and in which order. The bytecode version
 * picks one of two code layouts and has to be set before code is added.
 */
#include "gamepack/game_builder.h"

#include <algorithm>

#include "gamepack/builtin_variables.h"

namespace gamepack {
namespace {

// The position in this table is the bit number, so entries cannot be reordered; bits without a
// name carry their "bitN" form.
const char* const kOptionNames[28] = {
    "fullscreen", "bit1", "new_audio", "bit3", "show_cursor", "bit5", "bit6",
    "change_display_mode", "bit8", "fullscreen_key", "bit10", "bit11", "bit12", "bit13",
    "bit14", "freeze_when_inactive", "bit16", "bit17", "bit18", "bit19", "bit20",
    "errors_fatal", "unset_variables_are_errors", "bit23", "bit24", "bit25", "collision_tree",
    "integer_bounding_boxes"};

// Measures offsets by the payload size, so the chunk has to be empty on entry. The version fixes
// where the room order starts, and writing stops supplying fields on reaching it.
void WriteHeader(Chunk& c, StringPool& pool, const HeaderFields& h) {
  ByteWriter& p = c.Payload();
  const int v = h.bytecodeVersion;
  const size_t roomAt = v < 8 ? 36 : v <= 9 ? 100 : v == 10 ? 104 : v == 11 ? 112 : v == 12 ? 120 : v == 13 ? 124 : 128;
  // Fields in offset order; each is written only while it lies before the
  // room order, which the version places over the fields it does not have.
  auto room = [&] { return p.Size() >= roomAt; };
  p.U8(h.debuggerDisabled);
  p.U8(h.bytecodeVersion);
  p.U16(0);
  c.OptStringOffset(pool, h.gameName);
  c.OptStringOffset(pool, h.configName);
  p.U32(h.lastInstanceId);
  p.U32(h.lastTileId);
  p.U32(h.gameId);
  // The fields so far take 24 bytes. Below version 8 the room order starts at 36, so three of
  // these words fit and the loop stops there.
  for (uint32_t w : h.guid) {
    if (room()) break;
    p.U32(w);
  }
  // Written as one group, because no version puts the room order inside it: it runs from 40 to
  // 100, the room position of versions 8 and 9.
  if (!room()) {
    c.OptStringOffset(pool, h.projectName);
    p.U32(h.major);
    p.U32(h.minor);
    p.U32(h.release);
    p.U32(h.build);
    p.U32(h.windowWidth);
    p.U32(h.windowHeight);
    p.U32(h.flags);
    p.Zeros(28);
  }
  if (!room()) c.OptStringOffset(pool, h.displayName);
  if (!room()) p.U64(h.reserved104);
  if (!room()) p.U64(h.featureMask);
  if (!room()) p.U32(h.steamAppId);
  if (!room()) p.U32(h.debuggerPort);
  // Catches a field added or resized above without a matching change to the offsets per version.
  if (p.Size() != roomAt) throw Error("internal: header room order misplaced");
  p.U32(uint32_t(h.roomOrder.size()));
  for (uint32_t r : h.roomOrder) p.U32(r);
  if (v >= 14 && h.major >= 2) {
    for (uint64_t r : h.reservedAfterRooms) p.U64(r);
    p.F32(h.gameSpeed);
  }
}

// The new layout packs the flags into one 64-bit word; the old one spends a 32-bit word of 0 or 1
// on each bit, mixed with the values. Both end with the same list of constants.
void WriteOptions(Chunk& c, StringPool& pool, const OptionsFields& o) {
  ByteWriter& p = c.Payload();
  if (o.newLayout) {
    p.I32(o.marker);
    p.U32(o.layoutVersion);
    p.U64(o.flags);
    for (uint32_t v : {o.valueA, o.windowColour, o.colourDepth, o.resolution, o.frequency, o.valueB, o.valueC}) p.U32(v);
    p.Zeros(8);
    c.OptStringOffset(pool, o.text);
    p.U32(o.valueD);
  } else {
    auto bit = [&](int b) { p.U32(o.Get(b) ? 1 : 0); };
    for (int b = 0; b <= 4; ++b) bit(b);
    p.U32(o.valueA);
    bit(5);
    bit(6);
    p.U32(o.windowColour);
    bit(7);
    p.U32(o.colourDepth);
    p.U32(o.resolution);
    p.U32(o.frequency);
    bit(8);
    p.U32(o.valueB);
    for (int b = 9; b <= 14; ++b) bit(b);
    p.U32(o.valueC);
    bit(15);
    bit(16);
    p.Zeros(8);
    c.OptStringOffset(pool, o.text);
    bit(17);
    p.U32(o.valueD);
    bit(18);
    // This zero word stands between bits 18 and 20; bit 19 is not written in the old layout.
    p.Zeros(4);
    for (int b = 20; b <= 23; ++b) bit(b);
    // 35 words come before the constants, and 35 * 4 = 140.
    if (p.Size() != 140) throw Error("internal: old options layout misplaced");
  }
  p.U32(uint32_t(o.constants.size()));
  for (const auto& [name, value] : o.constants) {
    c.StringOffset(pool, name);
    c.StringOffset(pool, value);
  }
}

// The texts form a full grid: each language gets one slot per key. With three keys and one text, a
// language gets one offset and two 0 slots; texts beyond the number of keys are not written.
void WriteLanguages(Chunk& c, StringPool& pool, const LanguagesFields& l) {
  ByteWriter& p = c.Payload();
  p.U32(l.word0);
  p.U32(uint32_t(l.languages.size()));
  p.U32(uint32_t(l.keys.size()));
  for (const auto& k : l.keys) c.OptStringOffset(pool, k);
  for (const LanguageEntry& e : l.languages) {
    c.OptStringOffset(pool, e.name);
    c.OptStringOffset(pool, e.region);
    for (size_t i = 0; i < l.keys.size(); ++i)
      c.OptStringOffset(pool, i < e.texts.size() ? e.texts[i] : std::nullopt);
  }
}

// Items follow each other with no padding between them, and integer kinds keep the low bits of the
// value that fit their width.
void WriteRaw(Chunk& c, StringPool& pool, const std::vector<RawItem>& items) {
  ByteWriter& p = c.Payload();
  for (const RawItem& it : items) {
    switch (it.kind) {
      case RawItem::kU8: p.U8(uint8_t(it.value)); break;
      case RawItem::kU16: p.U16(uint16_t(it.value)); break;
      case RawItem::kU32: p.U32(uint32_t(it.value)); break;
      case RawItem::kU64: p.U64(it.value); break;
      case RawItem::kF32: p.F32(float(it.real)); break;
      case RawItem::kF64: p.F64(it.real); break;
      case RawItem::kBytes: p.Text(it.text); break;
      case RawItem::kStringOffset: c.StringOffset(pool, it.text); break;
      case RawItem::kZeros: p.Zeros(size_t(it.value)); break;
    }
  }
}

// The default chunk order: the header and the options first (the readers of
// later chunks test their values), the code chunks and the strings last.
// Tags not listed go just before CODE, in the order they were added.
const char* const kDefaultOrder[] = {"GEN8", "GEN7", "GENL", "OPTN", "LANG", "EXTN", "SOND", "AGRP",
                                     "SPRT", "BGND", "PATH", "SCPT", "GLOB", "SHDR", "FONT", "TMLN",
                                     "OBJT", "ROOM", "DAFL", "TPAG", "TXTR", "AUDO", "EMBI", "CODE",
                                     "VARI", "FUNC", "STRG"};

// An unlisted tag goes through the whole table, which finds CODE at 23 on the way, and gets 22.5:
// after EMBI at 22 and before CODE.
double DefaultRank(const std::string& tag) {
  double codeRank = 0;
  for (size_t i = 0; i < std::size(kDefaultOrder); ++i) {
    if (tag == kDefaultOrder[i]) return double(i);
    if (std::string_view(kDefaultOrder[i]) == "CODE") codeRank = double(i);
  }
  return codeRank - 0.5;
}

}  // namespace

// A bit outside the table gets the "bitN" form, which OptionBitByName reads back for bits up to
// 63.
std::string OptionBitName(int bit) { return bit >= 0 && bit < 28 ? kOptionNames[bit] : "bit" + std::to_string(bit); }

// Tries the table first, then "bit" with a decimal number. So "bit0" is accepted as well as the
// name of bit 0, "bit30" gives 30, and "bit64" or a bare "bit" gives -1.
int OptionBitByName(std::string_view name) {
  for (int i = 0; i < 28; ++i)
    if (name == kOptionNames[i]) return i;
  if (name.size() > 3 && name.substr(0, 3) == "bit") {
    int v = 0;
    for (char ch : name.substr(3)) {
      if (ch < '0' || ch > '9') return -1;
      v = v * 10 + (ch - '0');
      // Tested after each digit, so a long run of digits returns before v can overflow.
      if (v > 63) return -1;
    }
    return v;
  }
  return -1;
}

GameBuilder::GameBuilder() = default;

// Lists calls whose function name starts with the prefix, as file, line and name; an empty prefix
// matches them all. Sub-entries carry no code of their own, so a call in a shared block is listed
// once.
std::vector<std::string> GameBuilder::CallSites(std::string_view prefix) const {
  std::vector<std::string> sites;
  for (const CodeEntry& e : codes_)
    for (const FuncUse& f : e.code.funcs)
      if (f.name.compare(0, prefix.size(), prefix) == 0)
        sites.push_back(e.code.fileName + ":" + std::to_string(f.line) + ": " + f.name);
  return sites;
}

void GameBuilder::CheckNewName(const std::string& name) const {
  if (FindCode(name)) throw Error("code entry '" + name + "' is defined twice");
}

// Assembles for the code form that the version selects at this moment, and Build refuses entries
// whose form no longer matches. The assembler gets the game's own string pool, so the text indices
// in operands are those of the STRG table.
int GameBuilder::AddCode(std::string name, std::string_view assembly, std::string fileName, int firstLine) {
  AsmOptions o;
  o.form = Form();
  o.strings = &pool_;
  o.fileName = std::move(fileName);
  o.firstLine = firstLine;
  o.sourceLines = sourceLines_;
  o.checkStackKinds = stackKindChecks_;
  return AddAssembledCode(std::move(name), Assemble(assembly, o));
}

// Adds the entry and then one entry per sub-entry directly after it. If the main entry becomes
// index 4 and has two sub-entries, they get 5 and 6 with parent 4. The return value is the main
// entry's index.
int GameBuilder::AddAssembledCode(std::string name, AssembledCode code) {
  CheckNewName(name);
  // Names are compared with the existing entries before anything is stored, so a clash leaves the
  // list unchanged.
  for (const SubEntry& s : code.entries) CheckNewName(s.name);
  int index = int(codes_.size());
  CodeEntry e;
  e.name = std::move(name);
  e.form = Form();
  e.args = code.args;
  e.flags = code.flags;
  // Copied here because the code, with its list of sub-entries, is moved away on the next line.
  std::vector<SubEntry> subs = code.entries;
  e.code = std::move(code);
  codes_.push_back(std::move(e));
  for (const SubEntry& s : subs) {
    CodeEntry c;
    c.name = s.name;
    c.parent = index;
    c.form = Form();
    c.start = s.startOffset;
    c.args = s.args;
    c.flags = s.flags;
    codes_.push_back(std::move(c));
  }
  return index;
}

std::optional<int> GameBuilder::FindCode(std::string_view name) const {
  for (size_t i = 0; i < codes_.size(); ++i)
    if (codes_[i].name == name) return int(i);
  return std::nullopt;
}

// Without an index the variable is marked for automatic numbering; the 0 stored here is then a
// placeholder that Build replaces.
void GameBuilder::DeclareGlobal(std::string name, std::optional<int32_t> index) {
  vars_.push_back({std::move(name), -5, index.value_or(0), !index});
}
void GameBuilder::DeclareInstance(std::string name, std::optional<int32_t> index) {
  vars_.push_back({std::move(name), -1, index.value_or(0), !index});
}
void GameBuilder::DeclareBuiltin(std::string name) { vars_.push_back({std::move(name), -6, -6, false}); }
void GameBuilder::DeclareVariable(std::string name, int32_t kind, int32_t index) {
  vars_.push_back({std::move(name), kind, index, false});
}
void GameBuilder::DeclareFunction(std::string name) { funcs_.push_back(std::move(name)); }

// One past the highest index in use, which also serves as the length of the SCPT table. With
// scripts at 0 and 5 it gives 6, and slots 1 to 4 stay empty.
uint32_t GameBuilder::NextScriptIndex() const {
  uint32_t next = 0;
  for (const ScriptRecord& s : scripts_) next = std::max(next, s.index + 1);
  return next;
}

// The code name is looked up in Build, so the code entry may be added after the script.
void GameBuilder::AddScript(std::string name, std::string codeName, std::optional<uint32_t> index) {
  scripts_.push_back({std::move(name), std::move(codeName), 0, index.value_or(NextScriptIndex())});
}

// The value is written as given and not looked up or checked against the code entries.
void GameBuilder::AddScriptValue(std::string name, uint32_t value, std::optional<uint32_t> index) {
  scripts_.push_back({std::move(name), std::nullopt, value, index.value_or(NextScriptIndex())});
}

void GameBuilder::AddGlobalInit(std::string codeName) { globals_.push_back(std::move(codeName)); }

// A bad tag is refused here, at the call that passed it, and not later in Build.
void GameBuilder::AddRawChunk(std::string tag, std::vector<RawItem> items) {
  if (tag.size() != 4) throw Error("chunk tag '" + tag + "' is not 4 characters");
  raw_.emplace_back(std::move(tag), std::move(items));
}

void GameBuilder::AddRawChunk(std::string tag, const Bytes& bytes) {
  RawItem it;
  it.kind = RawItem::kBytes;
  it.text.assign(bytes.begin(), bytes.end());
  AddRawChunk(std::move(tag), std::vector<RawItem>{it});
}

// Kind and name together form the key, so a font and another kind of asset can share a name.
void GameBuilder::RegisterAsset(const std::string& kind, const std::string& name, uint32_t index) {
  if (!assets_.emplace(std::make_pair(kind, name), index).second)
    throw Error(kind + " '" + name + "' is defined twice");
}

std::optional<uint32_t> GameBuilder::FindAsset(const std::string& kind, const std::string& name) const {
  auto it = assets_.find({kind, name});
  if (it == assets_.end()) return std::nullopt;
  return it->second;
}

// Writes the chunks in an order that satisfies their dependencies, then selects and sorts them for
// the file. Texts enter the shared pool as they are met, so the order of writing also decides the
// string indices of texts not interned before.
Bytes GameBuilder::Build() {
  const CodeForm form = Form();
  const bool isNew = form == CodeForm::kNew;
  // Operands and chains differ between the two forms, so code assembled for one cannot be written
  // as the other.
  for (const CodeEntry& e : codes_)
    if (e.form != form)
      throw Error("code entry " + e.name + " was assembled for the " + (isNew ? "old" : "new") +
                  " code form, but bytecode version " + std::to_string(header_.bytecodeVersion) +
                  " selects the " + (isNew ? "new" : "old") + " one; set the version before adding code");
  // Extensions prepare before the header is written: they may move its
  // last instance and tile ids. By index: an extension may bring in another
  // one while it prepares.
  for (size_t i = 0; i < extensionOrder_.size(); ++i) extensionOrder_[i]->Prepare(*this);
  FormWriter w(pool_);
  Chunk& gen = w.Add(header_.tag);
  WriteHeader(gen, pool_, header_);
  Chunk& optn = w.Add("OPTN");
  WriteOptions(optn, pool_, options_);
  // Made even when no languages were given; the tag list further down decides whether it is
  // written. SCPT, GLOB, CODE, VARI and FUNC work the same way, so an explicit chunk order can
  // still name an empty one.
  Chunk& lang = w.Add("LANG");
  WriteLanguages(lang, pool_, languages_);
  for (const auto& [tag, items] : raw_) WriteRaw(w.Add(tag), pool_, items);

  // SCPT: count, offsets by index (0 = empty), then the records.
  Chunk& scpt = w.Add("SCPT");
  {
    uint32_t count = NextScriptIndex();
    ByteWriter& p = scpt.Payload();
    p.U32(count);
    size_t table = p.Size();
    p.Zeros(4 * size_t(count));
    std::vector<bool> used(count, false);
    // Records follow in the order added, while the table is filled by index. Two scripts with one
    // index would compete for the same slot, so that throws.
    for (const ScriptRecord& s : scripts_) {
      if (used[s.index]) throw Error("script index " + std::to_string(s.index) + " is used twice");
      used[s.index] = true;
      uint32_t value = s.value;
      if (s.codeName) {
        auto ci = FindCode(*s.codeName);
        if (!ci) throw Error("script " + s.name + ": no code entry named " + *s.codeName);
        value = uint32_t(*ci);
      }
      scpt.FixChunkOffsetAt(uint32_t(table + 4 * s.index), scpt, uint32_t(p.Size()));
      scpt.StringOffset(pool_, s.name);
      p.U32(value);
    }
  }
  Chunk& glob = w.Add("GLOB");
  glob.Payload().U32(uint32_t(globals_.size()));
  for (const std::string& g : globals_) {
    auto ci = FindCode(g);
    if (!ci) throw Error("global initialisation: no code entry named " + g);
    glob.Payload().U32(uint32_t(*ci));
  }

  // CODE. New form: count, offsets, the bytecode blocks, then the 20-byte
  // records (so the relative bytecode positions are negative). Old form:
  // count, offsets, then records holding their bytecode.
  Chunk& codeChunk = w.Add("CODE");
  // Sub-entries keep 0 here and have to be resolved through their parent.
  std::vector<uint32_t> blockAt(codes_.size(), 0);  // CODE payload position of each block
  {
    ByteWriter& p = codeChunk.Payload();
    p.U32(uint32_t(codes_.size()));
    size_t table = p.Size();
    p.Zeros(4 * codes_.size());
    if (isNew) {
      // One block per parent entry; sub-entries reuse it.
      for (size_t i = 0; i < codes_.size(); ++i) {
        if (codes_[i].parent >= 0) continue;
        blockAt[i] = uint32_t(p.Size());
        p.Append(codes_[i].code.bytes);
        p.AlignTo(4);
      }
      for (size_t i = 0; i < codes_.size(); ++i) {
        const CodeEntry& e = codes_[i];
        const CodeEntry& owner = e.parent >= 0 ? codes_[size_t(e.parent)] : e;
        uint32_t block = blockAt[e.parent >= 0 ? size_t(e.parent) : i];
        uint32_t rec = uint32_t(p.Size());
        codeChunk.FixChunkOffsetAt(uint32_t(table + 4 * i), codeChunk, rec);
        codeChunk.StringOffset(pool_, e.name);
        // A sub-entry states the length of the whole shared block; its start field tells where in
        // the block it begins.
        p.U32(uint32_t(owner.code.bytes.size()));
        uint32_t locals = uint32_t(owner.code.localCount.value_or(int(owner.code.locals.size())));
        p.U16(uint16_t(locals));
        // The low 13 bits hold the argument count and the top three the flags: 2 arguments with
        // flags 1 give 0x2002.
        p.U16(uint16_t((e.args & 0x1FFF) | (e.flags << 13)));
        // The distance counts from this field itself, 12 bytes into the record. A single entry
        // with 16 bytes of code has its block at 8 and its record at 24, so the value is 8 - 36 =
        // -28.
        p.I32(int32_t(int64_t(block) - int64_t(rec + 12)));
        p.U32(e.start);
      }
    } else {
      for (size_t i = 0; i < codes_.size(); ++i) {
        const CodeEntry& e = codes_[i];
        if (e.parent >= 0) throw Error("the old code form has no shared code blocks");
        codeChunk.FixChunkOffsetAt(uint32_t(table + 4 * i), codeChunk, uint32_t(p.Size()));
        codeChunk.StringOffset(pool_, e.name);
        p.U32(uint32_t(e.code.bytes.size()));
        // Here the bytecode follows the name and length words of its own record.
        blockAt[i] = uint32_t(p.Size());
        p.Append(e.code.bytes);
        p.AlignTo(4);
      }
    }
  }

  // VARI records: declared first, then in order of first use.
  struct VarRecord {
    std::string name;
    int32_t kind, index;
    std::vector<uint32_t> occ;    // CODE payload positions of instruction words
  };
  std::vector<VarRecord> records;
  std::map<std::string, size_t> byName;                     // non-local (all, old form)
  std::map<std::pair<std::string, int32_t>, size_t> locals;  // new form locals by slot
  // The first pass finds the highest index given explicitly, so automatic ones start above it
  // wherever they were declared. With a global fixed at 5, an automatic global gets 6 even if it
  // was declared earlier.
  int32_t nextGlobal = 0, nextInstance = 0;
  for (const DeclaredVar& d : vars_)
    if (!d.autoIndex) {
      if (d.kind == -5) nextGlobal = std::max(nextGlobal, d.index + 1);
      if (d.kind == -1) nextInstance = std::max(nextInstance, d.index + 1);
    }
  for (const DeclaredVar& d : vars_) {
    if (isNew && d.kind == -7) {  // a local record: shared by the entries that have it at that slot
      if (!locals.emplace(std::make_pair(d.name, d.index), records.size()).second)
        throw Error("local '" + d.name + "' at slot " + std::to_string(d.index) + " is declared twice");
      records.push_back({d.name, d.kind, d.index, {}});
      continue;
    }
    if (byName.count(d.name)) throw Error("variable '" + d.name + "' is declared twice");
    int32_t index = d.index;
    if (d.autoIndex) index = d.kind == -5 ? nextGlobal++ : nextInstance++;
    byName[d.name] = records.size();
    records.push_back({d.name, d.kind, index, {}});
  }
  uint32_t largestLocals = 0;
  for (size_t i = 0; i < codes_.size(); ++i) {
    const CodeEntry& e = codes_[i];
    const CodeEntry& owner = e.parent >= 0 ? codes_[size_t(e.parent)] : e;
    largestLocals = std::max(largestLocals, uint32_t(owner.code.localCount.value_or(int(owner.code.locals.size()))));
    // The uses are recorded with the parent's code; a sub-entry has just contributed its owner's
    // local count.
    if (e.parent >= 0) continue;
    for (const VarUse& u : e.code.vars) {
      size_t r;
      if (isNew && u.scope == VarScope::kLocal) {
        // A local is identified by name and slot. Entries that have x at slot 0 share one record,
        // and an entry with x at slot 1 gets another.
        int32_t slot = int32_t(std::find(e.code.locals.begin(), e.code.locals.end(), u.name) - e.code.locals.begin());
        auto key = std::make_pair(u.name, slot);
        auto it = locals.find(key);
        if (it == locals.end()) {
          it = locals.emplace(key, records.size()).first;
          records.push_back({u.name, -7, slot, {}});
        }
        r = it->second;
      } else {
        auto it = byName.find(u.name);
        if (it == byName.end()) {
          // Reached just for names without a record, so a variable declared beforehand is exempt
          // from this test.
          if (builtinNameChecks_ && (u.scope == VarScope::kInstance || u.scope == VarScope::kGlobal) &&
              IsBuiltinVariableName(u.name))
            throw Error(e.code.fileName + ":" + std::to_string(u.line) + ": '" + u.name +
                        "' is a built-in variable: write builtin." + u.name + " or declare it under [variables] with "
                        "builtin " + u.name + " (an own variable of that name needs [variables] " +
                        (u.scope == VarScope::kGlobal ? "global " : "instance ") + u.name + ")");
          // The first use settles kind and index. Non-local names are looked up by name alone, so
          // later uses join this record whatever their scope.
          int32_t kind = -1, index = 0;
          if (u.scope == VarScope::kGlobal) {
            kind = -5;
            index = nextGlobal++;
          } else if (u.scope == VarScope::kBuiltin) {
            kind = index = -6;
          } else {
            index = nextInstance++;
          }
          it = byName.emplace(u.name, records.size()).first;
          records.push_back({u.name, kind, index, {}});
        }
        r = it->second;
      }
      // Stores the position of the instruction word; the operand to patch is the word after it.
      records[r].occ.push_back(blockAt[i] + u.offset);
    }
  }

  // Chains: the operand after each occurrence holds the distance to the
  // next one (28 bits in the new form, 29 in the old) below its flag bits.
  ByteWriter& cp = codeChunk.Payload();
  const uint32_t distMask = isNew ? 0x0FFFFFFFu : 0x1FFFFFFFu;
  // Sorting makes each distance positive. Uses at 40, 64 and 100 get the distances 24, 36 and 0,
  // where 0 ends the chain. Bits outside the mask keep what the assembler put there.
  auto chain = [&](std::vector<uint32_t>& occ, uint32_t mask) {
    std::sort(occ.begin(), occ.end());
    for (size_t k = 0; k < occ.size(); ++k) {
      uint32_t dist = k + 1 < occ.size() ? occ[k + 1] - occ[k] : 0;
      // Half the mask is the limit, so the top bit of the distance field stays clear.
      if (dist > (mask >> 1)) throw Error("reference chain distance too large for the operand");
      uint32_t at = occ[k] + 4;
      cp.PatchU32(at, (cp.ReadU32(at) & ~mask) | (dist & mask));
    }
  };
  Chunk& vari = w.Add("VARI");
  {
    ByteWriter& p = vari.Payload();
    // Just the new form begins with these three counts. Each is the highest index plus one, or the
    // largest local count, unless the caller set a value of its own.
    if (isNew) {
      int32_t g = 0, n = 0;
      for (const VarRecord& r : records) {
        if (r.kind == -5) g = std::max(g, r.index + 1);
        if (r.kind == -1) n = std::max(n, r.index + 1);
      }
      p.U32(globalCount.value_or(uint32_t(g)));
      p.U32(instanceCount.value_or(uint32_t(n)));
      p.U32(maxLocalCount.value_or(largestLocals));
    }
    for (VarRecord& r : records) {
      chain(r.occ, distMask);
      vari.StringOffset(pool_, r.name);
      if (isNew) {
        p.I32(r.kind);
        p.I32(r.index);
      }
      p.U32(uint32_t(r.occ.size()));
      // A variable without uses gets 0 in place of an offset; otherwise the slot leads to the
      // first instruction word of the chain, which is first because chain sorted the list.
      if (r.occ.empty()) p.U32(0);
      else vari.ChunkOffset(codeChunk, r.occ.front());
    }
  }

  // FUNC: function records, then (new form) the locals of every code record.
  Chunk& func = w.Add("FUNC");
  {
    std::vector<std::pair<std::string, std::vector<uint32_t>>> fr;
    std::map<std::string, size_t> fByName;
    auto recordFor = [&](const std::string& n) {
      auto it = fByName.find(n);
      if (it == fByName.end()) {
        it = fByName.emplace(n, fr.size()).first;
        fr.push_back({n, {}});
      }
      return it->second;
    };
    // Declared functions are entered first, so they take the lowest record numbers in the order
    // declared, and repeating a name has no effect.
    for (const std::string& f : funcs_) recordFor(f);
    for (size_t i = 0; i < codes_.size(); ++i)
      for (const FuncUse& u : codes_[i].code.funcs) fr[recordFor(u.name)].second.push_back(blockAt[i] + u.offset);
    ByteWriter& p = func.Payload();
    if (isNew) p.U32(uint32_t(fr.size()));
    for (auto& [name, occ] : fr) {
      // A call operand has no flag bits to keep, so the whole word is the distance.
      chain(occ, 0xFFFFFFFFu);
      func.StringOffset(pool_, name);
      p.U32(uint32_t(occ.size()));
      if (occ.empty()) p.U32(0);
      else func.ChunkOffset(codeChunk, occ.front());
    }
    if (isNew) {
      p.U32(uint32_t(codes_.size()));
      // There is one list per code entry, in code index order; a sub-entry repeats its owner's
      // locals under its own name.
      for (const CodeEntry& e : codes_) {
        const CodeEntry& owner = e.parent >= 0 ? codes_[size_t(e.parent)] : e;
        p.U32(uint32_t(owner.code.locals.size()));
        func.StringOffset(pool_, e.name);
        for (size_t k = 0; k < owner.code.locals.size(); ++k) {
          p.U32(uint32_t(k));
          func.StringOffset(pool_, owner.code.locals[k]);
        }
      }
    }
  }

  // Chunks of later kinds, in the order their extensions were first used.
  std::vector<std::string> present = {header_.tag, "OPTN"};
  // From here on the list gathers the tags that have content. Extensions report their own, which
  // lets them add a chunk or stay out.
  if (hasLanguages_) present.push_back("LANG");
  for (const auto& r : raw_) present.push_back(r.first);
  for (ChunkExtension* e : extensionOrder_) {
    for (const std::string& tag : e->Write(*this, w, pool_)) present.push_back(tag);
  }
  if (!scripts_.empty()) present.push_back("SCPT");
  if (!globals_.empty()) present.push_back("GLOB");
  if (!codes_.empty()) {
    present.push_back("CODE");
    present.push_back("VARI");
    present.push_back("FUNC");
  }
  present.push_back("STRG");
  // Comes after the extensions have written. Its payload is made in Finish, so their texts are
  // included.
  w.AddStringChunk();

  // An explicit order replaces the gathered list entirely: tags it omits are dropped, and a tag
  // without a chunk makes Finish throw.
  if (order_) {
    w.SetOrder(*order_);
  } else {
    // The sort has to be stable: unlisted tags share one rank and keep the order they were added
    // in, and so do several chunks with the same tag.
    std::stable_sort(present.begin(), present.end(),
                     [](const std::string& a, const std::string& b) { return DefaultRank(a) < DefaultRank(b); });
    w.SetOrder(present);
  }
  return w.Finish();
}

// Sub-entries are passed over because they take their lines and source from the parent.
bool GameBuilder::HasDebugInfo() const {
  for (const CodeEntry& e : codes_)
    if (e.parent < 0 && (e.code.source || !e.code.lines.empty())) return true;
  return false;
}

// Writes a separate container with its own writer. Texts are stored in place with a length word,
// so the pool stays empty and there is no STRG chunk.
Bytes GameBuilder::BuildDebugInfo() const {
  StringPool unused;
  FormWriter w(unused);
  Chunk& dbgi = w.Add("DBGI");
  Chunk& scpt = w.Add("SCPT");
  ByteWriter& d = dbgi.Payload();
  ByteWriter& s = scpt.Payload();
  const size_t n = codes_.size();
  d.U32(uint32_t(n));
  d.Zeros(4 * n);
  s.U32(uint32_t(n));
  s.Zeros(4 * n);
  // Per code index a u32 slot that holds the offset of the source text.
  std::vector<uint32_t> slotAt(n);
  // The table leads to a slot and the slot to the text, two steps apart. For two entries the slots
  // are at 12 and 16, and the first text has its length word at 20 and its bytes at 24.
  for (size_t i = 0; i < n; ++i) {
    slotAt[i] = uint32_t(s.Size());
    scpt.FixChunkOffsetAt(uint32_t(4 + 4 * i), scpt, slotAt[i]);
    s.U32(0);
  }
  for (size_t i = 0; i < n; ++i) {
    const CodeEntry& e = codes_[i];
    const AssembledCode& c = (e.parent >= 0 ? codes_[size_t(e.parent)] : e).code;
    dbgi.FixChunkOffsetAt(uint32_t(4 + 4 * i), dbgi, uint32_t(d.Size()));
    // Counts words and not pairs: three line pairs give 6.
    d.U32(uint32_t(2 * c.lines.size()));
    for (const LinePair& l : c.lines) {
      d.U32(l.offset);
      d.I32(l.position);
    }
    // An entry without source gets an empty text, so each slot still leads to a terminated string.
    std::string text = c.source.value_or("");
    s.U32(uint32_t(text.size()));
    scpt.FixChunkOffsetAt(slotAt[i], scpt, uint32_t(s.Size()));
    s.Text(text);
    s.U8(0);
    s.AlignTo(4);
  }
  bool named = false;
  // The chunk is added if at least one instance has a name.
  for (const auto& name : debugInstanceNames_) named = named || name.has_value();
  if (named) {
    // Per entry an offset to a word that holds the name's offset (0: none).
    Chunk& inst = w.Add("INST");
    ByteWriter& t = inst.Payload();
    const size_t count = debugInstanceNames_.size();
    t.U32(uint32_t(count));
    t.Zeros(4 * count);
    std::vector<uint32_t> slots(count);
    for (size_t i = 0; i < count; ++i) {
      slots[i] = uint32_t(t.Size());
      inst.FixChunkOffsetAt(uint32_t(4 + 4 * i), inst, slots[i]);
      t.U32(0);
    }
    for (size_t i = 0; i < count; ++i) {
      // An unnamed instance keeps its slot with the 0 written above, so table positions still
      // match instance numbers.
      if (!debugInstanceNames_[i]) continue;
      t.U32(uint32_t(debugInstanceNames_[i]->size()));
      inst.FixChunkOffsetAt(slots[i], inst, uint32_t(t.Size()));
      t.Text(*debugInstanceNames_[i]);
      t.U8(0);
      t.AlignTo(4);
    }
  }
  return w.Finish();
}

}  // namespace gamepack
