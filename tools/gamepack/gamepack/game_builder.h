// GameBuilder: describes a test game in C++ and writes its game data file
// (and, when any code has source text or line tables, its debug file).
//
//   gamepack::GameBuilder g;
//   g.Header().displayName = "Demo";
//   g.AddCode("bvl_Script_add", ".args 2\n push.v builtin.argument0\n ...");
//   g.AddScript("add", "bvl_Script_add");
//   gamepack::Bytes file = g.Build();
//
// Every text goes once into the STRG pool; every offset is fixed up once the
// chunk order is known. Errors throw gamepack::Error.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <typeindex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gamepack/assembler.h"
#include "gamepack/bytes.h"
#include "gamepack/form_writer.h"

namespace gamepack {

// Header flag word bits (header field at +68, bytecode version 8 and up).
enum : uint32_t {
  kHeaderFullScreen = 0x1,
  kHeaderSteam = 0x1000,
  kHeaderSaveInAppData = 0x2000,
  kHeaderScriptObjects = 0x8000,
  kHeaderShowSplash = 0x10000,
};

// The header chunk (GEN8, or GEN7/GENL with the same layout). Which fields
// are written depends on the bytecode version V; the room order goes where
// V puts it and ends the fixed part.
struct HeaderFields {
  std::string tag = "GEN8";
  uint8_t debuggerDisabled = 0;
  uint8_t bytecodeVersion = 15;
  std::optional<std::string> gameName = std::string("game");
  std::optional<std::string> configName = std::string("Default");
  uint32_t lastInstanceId = 100000;
  uint32_t lastTileId = 10000000;
  uint32_t gameId = 0;
  std::array<uint32_t, 4> guid{};
  std::optional<std::string> projectName = std::string("game");
  // +44 major (2 and up: layer format); minor, release, build fill the 12
  // bytes after it, which the runner does not read.
  uint32_t major = 2, minor = 0, release = 0, build = 0;
  uint32_t windowWidth = 640, windowHeight = 480;         // V >= 8
  uint32_t flags = 0;                                      // V >= 8
  std::optional<std::string> displayName = std::string("game");  // V >= 10
  uint64_t reserved104 = 0;                                // V >= 11
  uint64_t featureMask = ~uint64_t(0);                     // V >= 12
  uint32_t steamAppId = 0;                                 // V >= 13
  uint32_t debuggerPort = 6502;                            // V >= 14
  std::vector<uint32_t> roomOrder;
  std::array<uint64_t, 5> reservedAfterRooms{};            // V >= 14, major >= 2
  float gameSpeed = 60;                                    // V >= 14, major >= 2
};

// Bit numbers of the 64-bit option word in the new OPTN layout; the old
// layout stores each as its own 32-bit slot. Unnamed bits are kept only.
enum OptionBit : int {
  kOptFullScreen = 0,
  kOptNewAudio = 2,
  kOptShowCursor = 4,
  kOptChangeDisplayMode = 7,
  kOptFullScreenKey = 9,
  kOptFreezeWhenInactive = 15,
  kOptErrorsFatal = 21,
  kOptUnsetVariablesAreErrors = 22,
  kOptCollisionTree = 26,
  kOptIntegerBoundingBoxes = 27,
};
// Name of an option bit ("show_cursor", or "bit5" for unnamed ones) and back.
std::string OptionBitName(int bit);
int OptionBitByName(std::string_view name);  // -1 when unknown

struct OptionsFields {
  bool newLayout = true;
  int32_t marker = -1;           // new layout: the negative first word
  uint32_t layoutVersion = 2;    // new layout: anything but 2 is refused
  // Defaults are what the runner assumes without an OPTN chunk.
  uint64_t flags = (1ull << kOptShowCursor) | (1ull << kOptFullScreenKey) | (0x1Full << 10) |
                   (1ull << 16) | (1ull << 18);
  uint32_t valueA = 100;
  uint32_t windowColour = 0xFFFFFF;  // 0xBBGGRR
  uint32_t colourDepth = 0, resolution = 0, frequency = 0;
  uint32_t valueB = 0, valueC = 0;
  std::optional<std::string> text;
  uint32_t valueD = 1;
  std::vector<std::pair<std::string, std::string>> constants;  // name, value text
  void Set(int bit, bool on) { flags = on ? flags | (1ull << bit) : flags & ~(1ull << bit); }
  bool Get(int bit) const { return (flags >> bit) & 1; }
};

struct LanguageEntry {
  std::optional<std::string> name, region;
  std::vector<std::optional<std::string>> texts;  // one per key; none = offset 0
};

struct LanguagesFields {
  uint32_t word0 = 0;  // not read by the runner
  std::vector<std::optional<std::string>> keys;
  std::vector<LanguageEntry> languages;
};

// One item of a hand-made chunk.
struct RawItem {
  enum Kind { kU8, kU16, kU32, kU64, kF32, kF64, kBytes, kStringOffset, kZeros } kind = kU32;
  uint64_t value = 0;
  double real = 0;
  std::string text;  // kBytes: the bytes; kStringOffset: the pooled text
};

class GameBuilder;

// A chunk kind taught to gamepack later (sprites, objects, rooms, sounds...):
// it keeps its own assets, reached through GameBuilder::Extension<T>(), and
// writes its chunks when the game is built.
class ChunkExtension {
 public:
  virtual ~ChunkExtension() = default;
  // Adds this kind's chunks to the writer (texts through the pool, offsets
  // through Chunk fix-ups) and returns their tags for the default order.
  virtual std::vector<std::string> Write(GameBuilder& game, FormWriter& writer, StringPool& pool) = 0;
  // Runs for every extension before any of them writes. An extension whose
  // records go into another one's chunk (sprite frames into the page-entry
  // table) hands them over here, so that chunk is written once, whole.
  virtual void Prepare(GameBuilder& game) { (void)game; }
};

class GameBuilder {
 public:
  GameBuilder();

  HeaderFields& Header() { return header_; }
  OptionsFields& Options() { return options_; }
  LanguagesFields& Languages() { return languages_; }
  void EnableLanguages(bool on = true) { hasLanguages_ = on; }

  // The STRG pool. AddString puts a text in it (each text once) and returns
  // its index, the operand of push.s.
  StringPool& Strings() { return pool_; }
  uint32_t AddString(std::string_view text) { return pool_.Intern(text); }

  // Assembles one code entry (plus the entries its .entry lines declare)
  // and returns its code index. Code indexes follow the order of calls.
  // The code form comes from Header().bytecodeVersion, so set it first;
  // Build refuses code assembled for the other form.
  int AddCode(std::string name, std::string_view assembly, std::string fileName = "<code>", int firstLine = 1);
  // Code added from now on without .line or .source directives records the
  // line of each instruction in its file (AsmOptions::sourceLines).
  void SetSourceLines(bool on) { sourceLines_ = on; }
  void SetStackKindChecks(bool on) { stackKindChecks_ = on; }
  // From now on Build refuses an instance or global variable, neither
  // declared nor written builtin.NAME, that has a built-in variable's name.
  void SetBuiltinNameChecks(bool on) { builtinNameChecks_ = on; }
  int AddAssembledCode(std::string name, AssembledCode code);
  std::optional<int> FindCode(std::string_view name) const;
  // "FILE:LINE: NAME" of every call, in code order, to a built-in whose
  // name begins with `prefix`.
  std::vector<std::string> CallSites(std::string_view prefix) const;
  size_t CodeCount() const { return codes_.size(); }
  CodeForm Form() const { return FormForBytecodeVersion(header_.bytecodeVersion); }

  // Variable records (VARI). Names used in code without a declaration get a
  // record on first use: global.x a global slot, builtin.x a built-in record
  // (index -6), other designators an instance slot, local.x a local slot.
  void DeclareGlobal(std::string name, std::optional<int32_t> index = {});
  void DeclareInstance(std::string name, std::optional<int32_t> index = {});
  void DeclareBuiltin(std::string name);
  void DeclareVariable(std::string name, int32_t kind, int32_t index);
  // Overrides of the VARI header counts (globals, instances, largest locals).
  std::optional<uint32_t> globalCount, instanceCount, maxLocalCount;
  // A function record even without occurrences.
  void DeclareFunction(std::string name);

  // Scripts (SCPT): index defaults to the next free one; indexes left out
  // are written as empty (offset 0).
  void AddScript(std::string name, std::string codeName, std::optional<uint32_t> index = {});
  void AddScriptValue(std::string name, uint32_t value, std::optional<uint32_t> index = {});
  // Global initialisation code (GLOB), run in the order added.
  void AddGlobalInit(std::string codeName);

  void AddRawChunk(std::string tag, std::vector<RawItem> items);
  void AddRawChunk(std::string tag, const Bytes& bytes);
  // Writes exactly these chunk tags in this order (see FormWriter::SetOrder).
  // Without it, the chunks the game has something for (header, OPTN and STRG
  // always) go in a fixed order: header, OPTN, LANG, the asset chunks, SCPT,
  // GLOB, ..., CODE, VARI, FUNC, STRG; tags that order does not know go just
  // before CODE.
  void SetChunkOrder(std::vector<std::string> tags) { order_ = std::move(tags); }
  // Names of the instances with creation code, in room order (the rooms'
  // writer sets them): the debug file's INST table when any has one.
  void SetDebugInstanceNames(std::vector<std::optional<std::string>> names) {
    debugInstanceNames_ = std::move(names);
  }

  // Named assets of later chunk kinds, for references by name.
  void RegisterAsset(const std::string& kind, const std::string& name, uint32_t index);
  std::optional<uint32_t> FindAsset(const std::string& kind, const std::string& name) const;

  // The extension of type T (derived from ChunkExtension, default
  // constructible), made on first use; Build prepares, then writes, the
  // extensions in the order they were first used, after the raw chunks.
  template <class T>
  T& Extension() {
    std::unique_ptr<ChunkExtension>& slot = extensions_[std::type_index(typeid(T))];
    if (!slot) {
      slot = std::make_unique<T>();
      extensionOrder_.push_back(slot.get());
    }
    return static_cast<T&>(*slot);
  }

  Bytes Build();
  bool HasDebugInfo() const;
  // The debug-information file: DBGI (per code index the offset of its line
  // table {u32 word count, pairs}) and SCPT (per code index the offset of a
  // u32 holding the offset of its source text).
  Bytes BuildDebugInfo() const;

 private:
  struct CodeEntry {
    std::string name;
    AssembledCode code;
    int parent = -1;        // for entries sharing a block: the owner's index
    CodeForm form = CodeForm::kNew;  // the form it was assembled for
    uint32_t start = 0;
    int args = 0, flags = 0;
  };
  struct DeclaredVar {
    std::string name;
    int32_t kind, index;
    bool autoIndex;
  };
  struct ScriptRecord {
    std::string name;
    std::optional<std::string> codeName;
    uint32_t value = 0;
    uint32_t index = 0;
  };
  void CheckNewName(const std::string& name) const;
  uint32_t NextScriptIndex() const;

  HeaderFields header_;
  OptionsFields options_;
  LanguagesFields languages_;
  bool hasLanguages_ = false;
  StringPool pool_;
  bool sourceLines_ = false;
  bool stackKindChecks_ = true;
  bool builtinNameChecks_ = false;
  std::vector<CodeEntry> codes_;
  std::vector<DeclaredVar> vars_;
  std::vector<std::string> funcs_;
  std::vector<ScriptRecord> scripts_;
  std::vector<std::string> globals_;
  std::vector<std::pair<std::string, std::vector<RawItem>>> raw_;
  std::optional<std::vector<std::string>> order_;
  std::vector<std::optional<std::string>> debugInstanceNames_;
  std::map<std::pair<std::string, std::string>, uint32_t> assets_;
  std::map<std::type_index, std::unique_ptr<ChunkExtension>> extensions_;
  std::vector<ChunkExtension*> extensionOrder_;
};

}  // namespace gamepack
