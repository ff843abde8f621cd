// The game builder's chunk layouts: header versions, chains across code
// entries, shared code blocks, languages, chunk order and the debug file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "gamepack/dump.h"
#include "gamepack/game_builder.h"
#include "gamepack/source.h"

namespace gamepack {
namespace {

// Builds game files in memory, through GameBuilder calls or from source text, and reads them back
// at byte level. Find gives a chunk, U32At reads a word and TextAt a string; the offsets stored in
// a file count from its start, so they can be passed straight back to these helpers. Later tests
// check the messages for faulty sources and that a dump builds the same file again. Code must be
// added after the header version is set when the builder is used directly, while source text may
// give them in either order.
uint32_t U32At(const Bytes& b, uint32_t off) { return LoadU32(b.data() + off); }

ChunkInfo Find(const Bytes& file, const char* tag) {
  for (const ChunkInfo& c : ListChunks(file))
    if (c.tag == tag) return c;
  // A fatal assertion cannot be used in a function that returns a value. The failure is recorded
  // and an empty ChunkInfo returned, so the calling test goes on and may report further failures
  // that stem from this one.
  ADD_FAILURE() << "no chunk " << tag;
  return {};
}

// Reads up to the terminating NUL. String offsets point at the first character, not at the length
// word in front of it.
std::string TextAt(const Bytes& b, uint32_t off) {
  return std::string(reinterpret_cast<const char*>(b.data() + off));
}

struct HeaderCase {
  int version;
  uint32_t major;
  uint32_t roomAt;       // where the room order count lies
  bool displayName;      // +100 holds the display name
  bool gameSpeed;        // 40 reserved bytes and the speed follow the rooms
};

// Version 14 appears with both majors because the speed block depends on the major as well: 14
// with major 1 has none, 14 with major 2 has it. In version 9 the word at +100 is the room count,
// so the display name can be there only from version 10 on.
const HeaderCase kHeaders[] = {
    {7, 2, 36, false, false},   {9, 2, 100, false, false},  {10, 2, 104, true, false},
    {11, 2, 112, true, false},  {12, 2, 120, true, false},  {13, 2, 124, true, false},
    {14, 1, 128, true, false},  {14, 2, 128, true, true},   {17, 2, 128, true, true},
};

TEST(Builder, HeaderPutsTheRoomOrderWhereItsVersionSays) {
  for (const HeaderCase& c : kHeaders) {
    SCOPED_TRACE("bytecode version " + std::to_string(c.version) + ", major " + std::to_string(c.major));
    GameBuilder g;
    g.Header().bytecodeVersion = uint8_t(c.version);
    g.Header().major = c.major;
    g.Header().displayName = "Shown";
    g.Header().roomOrder = {5, 6};
    // Set in every case, also where the version has no place for it; the length check then shows
    // that nothing extra was written.
    g.Header().gameSpeed = 45;
    g.Header().steamAppId = 77;
    Bytes f = g.Build();
    ChunkInfo h = Find(f, "GEN8");
    uint32_t p = h.Payload();
    EXPECT_EQ(f[p + 1], c.version);
    EXPECT_EQ(U32At(f, p + c.roomAt), 2u);
    EXPECT_EQ(U32At(f, p + c.roomAt + 4), 5u);
    EXPECT_EQ(U32At(f, p + c.roomAt + 8), 6u);
    // The count and two rooms take 12 bytes, the speed block 40 + 4. For version 14 with major 2
    // that makes 128 + 12 + 44 = 184.
    uint32_t end = c.roomAt + 12 + (c.gameSpeed ? 44 : 0);
    EXPECT_EQ(h.length, end);
    if (c.displayName) {
      EXPECT_EQ(TextAt(f, U32At(f, p + 100)), "Shown");
    }
    if (c.version >= 13) {
      EXPECT_EQ(U32At(f, p + 120), 77u);
    }
    if (c.gameSpeed) {
      float speed;
      // The bytes are copied into a float, since reading them through a cast pointer would break
      // the aliasing and alignment rules.
      std::memcpy(&speed, f.data() + p + c.roomAt + 12 + 40, 4);
      EXPECT_EQ(speed, 45.0f);
    }
    if (c.version < 8) {
      EXPECT_EQ(U32At(f, p + 24), 0u);  // guid words before the rooms stay
    }
  }
}

// Walks a new-form VARI chain by hand: the offsets of its occurrences.
std::map<std::string, std::vector<uint32_t>> VarChains(const Bytes& f) {
  std::map<std::string, std::vector<uint32_t>> out;
  ChunkInfo v = Find(f, "VARI");
  // Three header words come first, then records of 20 bytes: name, kind, index, count and first
  // occurrence. A remainder shorter than a record is not read.
  for (uint32_t at = v.Payload() + 12; at + 20 <= v.Payload() + v.length; at += 20) {
    std::string name = TextAt(f, U32At(f, at));
    uint32_t k = U32At(f, at + 12), occ = U32At(f, at + 16);
    for (uint32_t i = 0; i < k; ++i) {
      out[name].push_back(occ);
      // Shifting left by 4 drops the flags in bits 28-31, and the signed shift back extends the
      // sign of the 28-bit distance. 0xA0000010 gives 16. The distance runs from one instruction
      // to the next, though it is stored in the operand word at +4.
      int32_t dist = int32_t(U32At(f, occ + 4) << 4) >> 4;
      occ += uint32_t(dist);
    }
  }
  return out;
}

TEST(Builder, ChainsLinkEveryOccurrenceAcrossCodeEntries) {
  GameBuilder g;
  g.AddCode("a", "push.v self.hp\npush.i 1\npop.v.v self.hp[]!nc");
  g.AddCode("b", "push.e 0\npop.v.e self.hp\ncall.i f 0\ncall.i f 1");
  Bytes f = g.Build();
  GameFileInfo info = ReadGameFile(f);
  ASSERT_EQ(info.code.size(), 2u);
  uint32_t a = info.code[0].codeOffset, b = info.code[1].codeOffset;
  // In a the instructions start at 0, 8 and 16, so the store lies at a + 16. In b push.e takes 4
  // bytes, which puts the pop at b + 4 and the two calls at b + 12 and b + 20. The chain therefore
  // crosses from one code entry into the next.
  EXPECT_EQ(VarChains(f)["hp"], (std::vector<uint32_t>{a, a + 16, b + 4}));
  // Flag bits survive the distance: the store has bit 28 and an index.
  EXPECT_EQ(U32At(f, a + 20) & 0xF0000000u, 0x30000000u);
  // FUNC: one record, two call words 8 bytes apart, the last distance 0.
  ChunkInfo fn = Find(f, "FUNC");
  EXPECT_EQ(U32At(f, fn.Payload()), 1u);
  EXPECT_EQ(U32At(f, fn.Payload() + 8), 2u);
  EXPECT_EQ(U32At(f, fn.Payload() + 12), b + 12);
  EXPECT_EQ(U32At(f, b + 16), 8u);
  EXPECT_EQ(U32At(f, b + 24), 0u);
}

TEST(Builder, VariableRecordsFollowDeclarationsThenFirstUse) {
  GameBuilder g;
  g.DeclareGlobal("late", 4);
  g.DeclareBuiltin("x");
  g.DeclareVariable("odd", -1, 9);
  g.AddCode("c", ".locals i\npush.v global.score\npush.v self.x\npush.v other.speed\npush_l.v local.i\npush_b.v builtin.room");
  // Replaces the count that the builder would otherwise work out, even though the value is 0.
  g.instanceCount = 0;
  Bytes f = g.Build();
  ChunkInfo v = Find(f, "VARI");
  uint32_t p = v.Payload();
  EXPECT_EQ(U32At(f, p), 6u);      // globals: late at 4, score at 5
  EXPECT_EQ(U32At(f, p + 4), 0u);  // the override, which the runner reads as 2
  EXPECT_EQ(U32At(f, p + 8), 1u);
  struct Rec { std::string name; int32_t kind, index; };
  std::vector<Rec> got;
  for (uint32_t at = p + 12; at < p + v.length; at += 20)
    got.push_back({TextAt(f, U32At(f, at)), int32_t(U32At(f, at + 4)), int32_t(U32At(f, at + 8))});
  // The three declared names come first, in the order of declaration. Then the code adds names as
  // it meets them: score takes global 5 after late at 4, and speed takes 10 after odd at 9. self.x
  // adds nothing, because x is already declared as a builtin.
  std::vector<Rec> want = {{"late", -5, 4}, {"x", -6, -6}, {"odd", -1, 9}, {"score", -5, 5},
                           {"speed", -1, 10}, {"i", -7, 0}, {"room", -6, -6}};
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].kind, want[i].kind);
    EXPECT_EQ(got[i].index, want[i].index);
  }
}

TEST(Builder, EntriesShareTheBlockOfTheirOwner) {
  GameBuilder g;
  int owner = g.AddCode("outer", ".locals t\n push.e 1\n exit.d\n.entry inner args=2 flags=4\n push_l.v local.t\n ret.v");
  Bytes f = g.Build();
  GameFileInfo info = ReadGameFile(f);
  ASSERT_EQ(info.code.size(), 2u);
  EXPECT_EQ(owner, 0);
  EXPECT_EQ(info.code[1].name, "inner");
  EXPECT_EQ(info.code[1].codeOffset, info.code[0].codeOffset);
  // push.e 1 and exit.d take 4 bytes each, so inner starts at byte 8 of the common block. Its
  // length is still that of the whole block, and it sees the local t of its owner.
  EXPECT_EQ(info.code[1].start, 8u);
  EXPECT_EQ(info.code[1].length, info.code[0].length);
  EXPECT_EQ(info.code[1].args, 2u);
  EXPECT_EQ(info.code[1].flags, 4u);
  EXPECT_EQ(info.code[1].locals, (std::vector<std::string>{"t"}));
  // The relative position is signed: blocks lie before the records.
  EXPECT_LT(int32_t(U32At(f, info.code[0].recordOffset + 12)), 0);
  // Disassembling the owner's record prints the inner entry in its place, with args and flags on
  // the .entry line.
  std::string text = DisassembleRecord(f, info, 0);
  EXPECT_NE(text.find(".entry inner args=2 flags=4\n    push_l.v local.t\n"), std::string::npos) << text;
}

TEST(Builder, LanguagesListKeysThenOneRecordPerLanguage) {
  GameBuilder g;
  g.EnableLanguages();
  g.Languages().keys = {"hi", "bye"};
  g.Languages().languages = {{"English", "GB", {"Hello", "Goodbye"}}, {"Deutsch", std::nullopt, {"Hallo"}}};
  Bytes f = g.Build();
  ChunkInfo l = Find(f, "LANG");
  uint32_t p = l.Payload();
  EXPECT_EQ(U32At(f, p + 4), 2u);
  EXPECT_EQ(U32At(f, p + 8), 2u);
  EXPECT_EQ(TextAt(f, U32At(f, p + 12)), "hi");
  // Two key offsets fill +12 and +16. Each language record then has a name, a region and one word
  // per key, 16 bytes here, so the second starts at 20 + 16 = 36. Its list has one text for two
  // keys, and the word of the missing one is 0.
  EXPECT_EQ(TextAt(f, U32At(f, p + 20)), "English");
  EXPECT_EQ(TextAt(f, U32At(f, p + 32)), "Goodbye");
  EXPECT_EQ(TextAt(f, U32At(f, p + 36)), "Deutsch");
  EXPECT_EQ(U32At(f, p + 40), 0u);  // no region
  EXPECT_EQ(U32At(f, p + 48), 0u);  // no second text
  EXPECT_EQ(l.length, 52u);
}

TEST(Builder, ChunkOrderIsTheCallersIncludingOmissionsAndRawChunks) {
  GameBuilder g;
  g.Header().displayName = "X";
  g.AddRawChunk("DAFL", Bytes{});
  RawItem seven{RawItem::kU32, 7, 0, ""};
  RawItem name{RawItem::kStringOffset, 0, 0, "X"};
  g.AddRawChunk("ZZZZ", {seven, name});
  // STRG stands first and GEN8 last to show that string offsets come out right wherever the
  // strings lie. OPTN and the other chunks not named here are left out of the file.
  g.SetChunkOrder({"STRG", "ZZZZ", "DAFL", "GEN8"});
  Bytes f = g.Build();
  std::vector<std::string> tags;
  for (const ChunkInfo& c : ListChunks(f)) tags.push_back(c.tag);
  EXPECT_EQ(tags, (std::vector<std::string>{"STRG", "ZZZZ", "DAFL", "GEN8"}));
  ChunkInfo z = Find(f, "ZZZZ");
  EXPECT_EQ(U32At(f, z.Payload()), 7u);
  // The raw item and the display name use the same text, so both must point to a single copy in
  // STRG.
  EXPECT_EQ(U32At(f, z.Payload() + 4), U32At(f, Find(f, "GEN8").Payload() + 100));
  EXPECT_EQ(Find(f, "DAFL").length, 0u);
  GameBuilder bad;
  // An order that names a chunk nobody supplied is an Error; the tag is not skipped.
  bad.SetChunkOrder({"GEN8", "SOND"});
  EXPECT_THROW(bad.Build(), Error);
}

TEST(Builder, DebugFileGivesLineTablesAndSourceTextsByCodeIndex) {
  GameBuilder g;
  g.AddCode("a", ".source \"x = 1\"\n.line 0\n push.e 1\n.line 4\n popz.i");
  g.AddCode("b", " exit.d");
  ASSERT_TRUE(g.HasDebugInfo());
  Bytes d = g.BuildDebugInfo();
  ChunkInfo dbgi = Find(d, "DBGI"), scpt = Find(d, "SCPT");
  EXPECT_EQ(U32At(d, dbgi.Payload()), 2u);
  uint32_t table = U32At(d, dbgi.Payload() + 4);
  EXPECT_EQ(U32At(d, table), 4u);  // word count: two pairs
  EXPECT_EQ(U32At(d, table + 12), 4u);
  EXPECT_EQ(U32At(d, table + 16), 4u);
  // Entry b has no line marks but still gets a table, with a count of 0, because tables are found
  // by code index. Its source text is likewise present and empty.
  EXPECT_EQ(U32At(d, U32At(d, dbgi.Payload() + 8)), 0u);
  uint32_t slot = U32At(d, scpt.Payload() + 4);
  EXPECT_EQ(TextAt(d, U32At(d, slot)), "x = 1");
  // The word in front of the characters holds the length, 5 for x = 1.
  EXPECT_EQ(U32At(d, U32At(d, slot) - 4), 5u);
  EXPECT_EQ(TextAt(d, U32At(d, U32At(d, scpt.Payload() + 8))), "");
}

TEST(Dump, SurvivesCorruptFiles) {
  GameBuilder g;
  g.AddCode("a", "push.v self.x\ncall.i f 0");
  Bytes good = g.Build();
  GameFileInfo info = ReadGameFile(good);
  // A VARI chain that loops and a FUNC count past the chunk, then cuts.
  Bytes loop = good;
  // A distance of 0 makes the occurrence follow itself, and the count of 1000000 set below asks
  // for that many steps. The dump has to notice this and report it.
  StoreU32(loop.data() + info.code[0].codeOffset + 4, 0xA0000000u);
  ChunkInfo v = Find(loop, "VARI");
  StoreU32(loop.data() + v.Payload() + 12 + 12, 1000000);
  std::vector<Bytes> files = {loop};
  // The cuts leave an empty file, part of the first 8-byte chunk header, larger pieces, and a file
  // one byte short. That last one must stay at the end, because files.back() is checked for the
  // container length message.
  for (size_t cut : {size_t(0), size_t(6), size_t(40), good.size() / 2, good.size() - 1}) files.push_back(Bytes(good.begin(), good.begin() + long(cut)));
  for (const Bytes& f : files) {
    SCOPED_TRACE(f.size());
    // The dump has to describe the damage in its text; an exception would fail the test.
    std::string text = DumpGameFile(f);
    EXPECT_FALSE(text.empty());
  }
  EXPECT_NE(DumpGameFile(loop).find("claims 1000000 occurrences"), std::string::npos);
  EXPECT_NE(DumpGameFile(files.back()).find("container length"), std::string::npos);
}

struct SourceError {
  const char* source;
  const char* message;
};

const SourceError kSourceErrors[] = {
    {"[header]\nbytecode 300", "g.gsrc:2: 'bytecode' needs a number from 0 to 255, not '300'"},
    {"\n[sprites]", "g.gsrc:2: unknown section [sprites] (known: header options constants languages strings variables functions code script globalinit raw chunks sprite object sound audiogroups texture_page room font font_characters path timeline extension background shader)"},
    {"[options]\nshow_cursr on", "g.gsrc:2: unknown key 'show_cursr' in [options] (known: layout marker layout_version flags value_a window_colour colour_depth resolution frequency value_b value_c text value_d constant, or an option bit name (show_cursor, errors_fatal, bit5, ...))"},
    {"bytecode 15", "g.gsrc:1: 'bytecode' comes before any [section]"},
    {"[script s]\ncode missing", "g.gsrc:1: script s names code entry 'missing', which is not defined"},
    {"[script s]\ncode {\n  push.e 1\n", "g.gsrc:2: code block opened here has no closing '}'"},
    {"[script s]\ncode {\n  push.e 1\n  pop.v.e sefl.x\n}", "g.gsrc:4: unknown instance designator 'sefl' (self, other, all, noone, global, builtin, local, stack or a number)"},
    {"[code c]\n\n  b far", "g.gsrc:3: unknown label 'far'"},
    {"[header]\nrooms r_start", "g.gsrc:2: room order names 'r_start', which is not a room of this game"},
    {"[globalinit]\ncode nope", "g.gsrc:2: global initialisation names code entry 'nope', which is not defined"},
    {"[header]\nname Demo", "g.gsrc:2: 'name' needs a quoted text or none, not 'Demo'"},
    {"[code c]\n exit.d\n[code c]\n exit.d", "g.gsrc:3: code entry 'c' is defined twice"},
    {"[room r]\nlayer_tile 0 0 1 0 0 16 16", "g.gsrc:2: 'layer_tile' needs a `layer` line before it"},
    {"[room r]\nlayer 1 \"G\" tiles 0\nlayer_tilemap 0 2 2 1 2 3", "g.gsrc:3: layer_tilemap 2 x 2 needs 4 cells, not 3"},
    {"[room r]\nlayer 1 \"G\" assets 0 offset 1", "g.gsrc:2: key 'offset' is missing its value"},
    {"[room r]\nlayer 1 \"B\" background 0\nlayer_background 1 tiled", "g.gsrc:3: unknown key 'tiled' for layer_background (hidden foreground tile stretch colour image image_speed)"},
};

TEST(Source, ErrorsNameTheFileTheLineAndTheFault) {
  for (const SourceError& c : kSourceErrors) {
    SCOPED_TRACE(c.source);
    try {
      BuildFromSource(c.source, "g.gsrc");
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(Source, InlineCodeKeepsItsLineNumbersAndNames) {
  const char src[] = "[script s]\nindex 2\ncode {\n.args 1\n  exit.d\n}\n[globalinit]\ncode init {\n  exit.d\n}\n";
  GameBuilder g;
  LoadSource(g, src, "g.gsrc");
  // Inline code of a script is named bvl_Script_ plus the script's name, while the globalinit
  // block keeps the name written before its brace. Code indexes follow the order in the source.
  EXPECT_EQ(g.FindCode("bvl_Script_s"), std::optional<int>(0));
  EXPECT_EQ(g.FindCode("init"), std::optional<int>(1));
  Bytes f = g.Build();
  ChunkInfo s = Find(f, "SCPT");
  EXPECT_EQ(U32At(f, s.Payload()), 3u);          // indexes 0 and 1 empty
  EXPECT_EQ(U32At(f, s.Payload() + 4), 0u);
  uint32_t rec = U32At(f, s.Payload() + 12);
  EXPECT_EQ(TextAt(f, U32At(f, rec)), "s");
  // The second word of a script record is its code index, 0 for the first block of this source.
  EXPECT_EQ(U32At(f, rec + 4), 0u);
}

}  // namespace
}  // namespace gamepack

namespace gamepack {
namespace {

std::string ReadText(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  // An unreadable file gives an empty string, which the calling test turns into a failure through
  // its check for empty text.
  if (!f) return {};
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

// Version 7 selects the old code form. Texts come in through the header, options, constants,
// languages, a raw chunk, [strings] and the code; the rebuilt file can match only if the dump
// brings them back in the same STRG order.
const char kWideSource[] = R"(
[header]
tag GENL
bytecode 7
name "Old"
rooms 1 2
[options]
layout old
freeze_when_inactive on
text "opt"
[constants]
@@DrawColour "0xFF0000"
[languages]
keys a b
language "One" "R" "x" none
[raw DAFL]
[raw HELP]
u32 1 2
offset "Old"
[strings]
"first"
[variables]
global g 3
builtin x
[functions]
function unused
[script s]
index 1
value 99
[code c]
.locals k
    push.s "first"
    push.s "later"
    pop.v.s global.g
    push.v local.k[]
    pop.i.v self.x
    call.i unused 0
    .raw 0x99990000
    exit.d
[chunks]
order GENL OPTN LANG DAFL HELP SCPT CODE VARI FUNC STRG
)";

// Two entries share one block and its locals. L28 really stands at byte 32 (8 + 4 + 8 + 8 + 4
// bytes come before it); label names are free here, because the test compares the built files and
// not the text.
const char kSharedSource[] = R"(
[header]
bytecode 17
[code outer]
.locals a b
.args 1
    push_l.v local.a
    ret.v
.entry inner args=1 flags=4
    push.v -12.b[]
    pop.v.v local.a!nc
    pushenv L40
L28:
    b L28
    popenv leave
L40:
    popenv L28
[globalinit]
code outer
)";

TEST(Dump, PrintsASourceThatRebuildsTheSameFile) {
  std::vector<std::pair<std::string, std::string>> sources = {
      {"demo", ReadText(std::string(QB_SOURCE_DIR) + "/tests/gamepack/data/demo.gsrc")},
      {"wide", kWideSource},
      {"shared", kSharedSource}};
  for (const auto& [name, text] : sources) {
    SCOPED_TRACE(name);
    // Guards against a data file that could not be read, since an empty source would test nothing.
    ASSERT_FALSE(text.empty());
    Bytes built = BuildFromSource(text, name).data;
    std::string dump = DumpGameFile(built);
    Bytes again;
    try {
      again = BuildFromSource(dump, name + ".dump").data;
    } catch (const Error& e) {
      // FAIL leaves the whole test, so the sources after this one are not tried. The dump is
      // printed because the line number in the error refers to it.
      FAIL() << e.what() << "\n" << dump;
    }
    EXPECT_EQ(again, built) << dump;
  }
}

}  // namespace
}  // namespace gamepack

namespace gamepack {
namespace {

// A chunk kind as a later part of the tool would add one.
class TestSprites : public ChunkExtension {
 public:
  std::vector<std::string> names;
  // Writes a count and one string offset per name. The texts go through the builder's pool, so
  // they end up in STRG, and the returned list tells which chunk tags were written.
  std::vector<std::string> Write(GameBuilder&, FormWriter& w, StringPool& pool) override {
    Chunk& c = w.Add("SPRT");
    c.Payload().U32(uint32_t(names.size()));
    for (const std::string& n : names) c.StringOffset(pool, n);
    return {"SPRT"};
  }
};

TEST(Builder, ExtensionsWriteTheirChunksInTheDefaultOrder) {
  GameBuilder g;
  g.AddRawChunk("ZZZZ", Bytes{1, 2, 3, 4});
  g.AddCode("c", "exit.d");
  g.AddScript("s", "c");
  // The first call creates the extension and later calls return the same object, which is why the
  // name pushed below joins the first two.
  g.Extension<TestSprites>().names = {"spr_a", "spr_b"};
  g.Extension<TestSprites>().names.push_back("spr_c");  // the same object
  Bytes f = g.Build();
  std::vector<std::string> tags;
  for (const ChunkInfo& c : ListChunks(f)) tags.push_back(c.tag);
  // SPRT gets its own place between OPTN and SCPT, although the extension was asked for last. The
  // raw chunk with an unknown tag goes before CODE, and STRG closes the file.
  EXPECT_EQ(tags, (std::vector<std::string>{"GEN8", "OPTN", "SPRT", "SCPT", "ZZZZ", "CODE", "VARI", "FUNC", "STRG"}));
  ChunkInfo s = Find(f, "SPRT");
  EXPECT_EQ(U32At(f, s.Payload()), 3u);
  EXPECT_EQ(TextAt(f, U32At(f, s.Payload() + 12)), "spr_c");
}

}  // namespace
}  // namespace gamepack

namespace gamepack {
namespace {

TEST(Source, HeaderVersionDecidesTheCodeFormWhereverItStands) {
  // The code stands before the header that sets version 9, so its form can be chosen only once the
  // whole source has been read.
  Bytes f = BuildFromSource("[code c]\n    call.i f 0\n[header]\nbytecode 9\n", "g.gsrc").data;
  GameFileInfo info = ReadGameFile(f);
  ASSERT_EQ(info.code.size(), 1u);
  EXPECT_EQ(U32At(f, info.code[0].codeOffset), 0xDA020000u);  // the old call opcode
  GameBuilder g;
  g.AddCode("c", "exit.d");
  // With the builder used directly the order matters: exit.d was added under the default version,
  // and changing to 9 afterwards makes Build throw.
  g.Header().bytecodeVersion = 9;
  EXPECT_THROW(g.Build(), Error);
}

}  // namespace
}  // namespace gamepack
