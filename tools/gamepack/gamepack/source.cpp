/*
 * Turns a text source into a built game. LoadSource splits the text into sections of tokenised key
 * lines, inline code blocks or raw assembly, then runs one handler per section through the
 * kSections table, and each handler writes into the shared GameBuilder. References to things that
 * may be defined further down are queued with Defer and checked after the last handler. Errors
 * carry a "file:line: " prefix, and the outer layers test for it so that a precise position is not
 * overwritten by a vaguer one. BuildFromSource sets the defaults for source games, loads, builds
 * and collects the side files and warnings.
 */
#include "gamepack/source.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "gamepack/backgrounds.h"
#include "gamepack/fonts.h"
#include "gamepack/objects.h"
#include "gamepack/extensions.h"
#include "gamepack/paths.h"
#include "gamepack/rooms.h"
#include "gamepack/shaders.h"
#include "gamepack/sounds.h"
#include "gamepack/sprites.h"
#include "gamepack/texture_pages.h"

namespace gamepack {

// Throws on every call, so callers use it as the end of a branch without a return. The prefix
// built here is what the catch blocks further down look for.
void SourceContext::Fail(int line, const std::string& message) const {
  throw Error(fileName + ":" + std::to_string(line) + ": " + message);
}

void SourceContext::Count(const SourceLine& l, size_t lo, size_t hi) const {
  // Token 0 is the key, so only the values after it are counted.
  size_t n = l.tokens.size() - 1;
  if (n < lo || n > hi)
    Fail(l.line, "'" + l.tokens[0].text + "' takes " +
                     (lo == hi ? std::to_string(lo) : std::to_string(lo) + " to " + std::to_string(hi)) +
                     " value(s), got " + std::to_string(n));
}

Bytes SourceContext::ReadBesideSource(const SourceLine& l, const std::string& name) const {
  std::string path = name;
  size_t slash = fileName.find_last_of('/');
  // A relative name is taken from the source's own folder, not the working directory: "src/a.gsrc"
  // with "tone.wav" opens "src/tone.wav". A name starting with '/' is used as it stands.
  if (!name.empty() && name[0] != '/' && slash != std::string::npos) path = fileName.substr(0, slash + 1) + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(l.line, "cannot read data file " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int64_t SourceContext::Int(const SourceLine& l, size_t i, int64_t lo, int64_t hi) const {
  if (i >= l.tokens.size()) Fail(l.line, "'" + l.tokens[0].text + "' is missing a number");
  const Token& t = l.tokens[i];
  // A quoted token is a text even when it holds digits, so "5" in quotes is refused here.
  auto v = t.quoted ? std::nullopt : ParseInt(t.text);
  if (!v || *v < lo || *v > hi)
    Fail(l.line, "'" + l.tokens[0].text + "' needs a number from " + std::to_string(lo) + " to " +
                     std::to_string(hi) + ", not '" + t.text + "'");
  return *v;
}

uint64_t SourceContext::U64(const SourceLine& l, size_t i) const {
  if (i >= l.tokens.size()) Fail(l.line, "'" + l.tokens[0].text + "' is missing a number");
  const Token& t = l.tokens[i];
  if (!t.quoted) {
    // Unsigned is tried first so that the upper half of the 64-bit range is accepted; the signed
    // parse then lets -1 stand for all bits set.
    if (auto u = ParseUnsigned(t.text)) return *u;
    if (auto s = ParseInt(t.text)) return uint64_t(*s);
  }
  Fail(l.line, "'" + l.tokens[0].text + "' needs a 64-bit number, not '" + t.text + "'");
}

double SourceContext::Real(const SourceLine& l, size_t i) const {
  if (i >= l.tokens.size()) Fail(l.line, "'" + l.tokens[0].text + "' is missing a number");
  auto v = l.tokens[i].quoted ? std::nullopt : ParseDouble(l.tokens[i].text);
  if (!v) Fail(l.line, "'" + l.tokens[0].text + "' needs a number, not '" + l.tokens[i].text + "'");
  return *v;
}

bool SourceContext::Bool(const SourceLine& l, size_t i) const {
  if (i >= l.tokens.size()) return true;  // a flag named alone is on
  const std::string& t = l.tokens[i].text;
  if (t == "on" || t == "true" || t == "1") return true;
  if (t == "off" || t == "false" || t == "0") return false;
  Fail(l.line, "'" + l.tokens[0].text + "' needs on or off, not '" + t + "'");
}

// Tells an absent text from a text: bare none gives no value, while "none" in quotes gives the
// four letters. Any other bare word fails, which catches forgotten quotes.
std::optional<std::string> SourceContext::OptText(const SourceLine& l, size_t i) const {
  if (i >= l.tokens.size()) Fail(l.line, "'" + l.tokens[0].text + "' is missing a text");
  const Token& t = l.tokens[i];
  if (t.quoted) return t.text;
  if (t.text == "none") return std::nullopt;
  Fail(l.line, "'" + l.tokens[0].text + "' needs a quoted text or none, not '" + t.text + "'");
}

// Takes the token whether quoted or bare, so none is an ordinary word here, unlike in OptText.
std::string SourceContext::Text(const SourceLine& l, size_t i) const {
  if (i >= l.tokens.size()) Fail(l.line, "'" + l.tokens[0].text + "' is missing a value");
  return l.tokens[i].text;
}

int SourceContext::AddInlineCode(const std::string& name, const InlineCode& code) {
  // The block's first line number goes along with the text so that the builder can relate assembly
  // lines to the source file.
  return builder.AddCode(name, code.text, fileName, code.firstLine);
}

namespace {

using Handler = void (*)(const Section&, SourceContext&);

[[noreturn]] void UnknownKey(const SourceContext& c, const SourceLine& l, const Section& s, const char* keys) {
  c.Fail(l.line, "unknown key '" + l.tokens[0].text + "' in [" + s.kind + "] (known: " + keys + ")");
}

// For keys that ignore l.code: without this check a block opened after them would be dropped
// silently.
void NoInline(const SourceContext& c, const SourceLine& l) {
  if (l.code) c.Fail(l.line, "'" + l.tokens[0].text + "' takes no code block");
}

void HeaderSection(const Section& s, SourceContext& c) {
  HeaderFields& h = c.builder.Header();
  static const char* kKeys =
      "tag bytecode debugger_disabled name config project display_name last_instance_id last_tile_id game_id "
      "guid version window flags reserved104 features steam_app_id debugger_port rooms reserved_after_rooms "
      "game_speed";
  for (const SourceLine& l : s.lines) {
    NoInline(c, l);
    const std::string& k = l.tokens[0].text;
    if (k == "tag") {
      c.Count(l, 1, 1);
      h.tag = c.Text(l, 1);
      if (h.tag != "GEN8" && h.tag != "GEN7" && h.tag != "GENL")
        c.Fail(l.line, "header tag must be GEN8, GEN7 or GENL, not '" + h.tag + "'");
    } else if (k == "bytecode") {
      c.Count(l, 1, 1);
      h.bytecodeVersion = uint8_t(c.Int(l, 1, 0, 255));
    } else if (k == "debugger_disabled") {
      c.Count(l, 1, 1);
      h.debuggerDisabled = uint8_t(c.Int(l, 1, 0, 255));
    } else if (k == "name" || k == "config" || k == "project" || k == "display_name") {
      c.Count(l, 1, 1);
      auto t = c.OptText(l, 1);
      (k == "name" ? h.gameName : k == "config" ? h.configName : k == "project" ? h.projectName : h.displayName) = t;
    } else if (k == "last_instance_id") {
      c.Count(l, 1, 1);
      // The range joins signed and unsigned 32-bit values, so -1 and 4294967295 both store the
      // same bits. Other id and count fields use the same range.
      h.lastInstanceId = uint32_t(c.Int(l, 1, INT32_MIN, UINT32_MAX));
    } else if (k == "last_tile_id") {
      c.Count(l, 1, 1);
      h.lastTileId = uint32_t(c.Int(l, 1, INT32_MIN, UINT32_MAX));
    } else if (k == "game_id") {
      c.Count(l, 1, 1);
      h.gameId = uint32_t(c.Int(l, 1, INT32_MIN, UINT32_MAX));
    } else if (k == "guid") {
      c.Count(l, 4, 4);
      for (int i = 0; i < 4; ++i) h.guid[size_t(i)] = uint32_t(c.Int(l, size_t(i) + 1, 0, UINT32_MAX));
    } else if (k == "version") {
      c.Count(l, 1, 4);
      uint32_t* f[4] = {&h.major, &h.minor, &h.release, &h.build};
      // Parts not given keep their earlier values: "version 1 4" sets only major and minor.
      for (size_t i = 1; i < l.tokens.size(); ++i) *f[i - 1] = uint32_t(c.Int(l, i, 0, UINT32_MAX));
    } else if (k == "window") {
      c.Count(l, 2, 2);
      h.windowWidth = uint32_t(c.Int(l, 1, 0, UINT32_MAX));
      h.windowHeight = uint32_t(c.Int(l, 2, 0, UINT32_MAX));
    } else if (k == "flags") {
      // Cleared first, so the line replaces the default flags instead of adding to them; "flags"
      // with no values leaves 0. Names and numbers on one line are combined.
      h.flags = 0;
      for (size_t i = 1; i < l.tokens.size(); ++i) {
        const std::string& f = l.tokens[i].text;
        if (f == "fullscreen") h.flags |= kHeaderFullScreen;
        else if (f == "steam") h.flags |= kHeaderSteam;
        else if (f == "save_in_appdata") h.flags |= kHeaderSaveInAppData;
        else if (f == "script_objects") h.flags |= kHeaderScriptObjects;
        else if (f == "show_splash") h.flags |= kHeaderShowSplash;
        else if (auto v = ParseUnsigned(f); v && *v <= UINT32_MAX) h.flags |= uint32_t(*v);
        else c.Fail(l.line, "unknown header flag '" + f +
                                "' (fullscreen steam save_in_appdata script_objects show_splash or a number)");
      }
    } else if (k == "reserved104") {
      c.Count(l, 1, 1);
      h.reserved104 = c.U64(l, 1);
    } else if (k == "features") {
      c.Count(l, 1, 1);
      h.featureMask = c.U64(l, 1);
    } else if (k == "steam_app_id") {
      c.Count(l, 1, 1);
      h.steamAppId = uint32_t(c.Int(l, 1, 0, UINT32_MAX));
    } else if (k == "debugger_port") {
      c.Count(l, 1, 1);
      h.debuggerPort = uint32_t(c.Int(l, 1, 0, UINT32_MAX));
    } else if (k == "rooms") {
      // Room indexes, or room names resolved once every section is read.
      h.roomOrder.assign(l.tokens.size() - 1, 0);
      // Every slot starts as 0 and is filled by position, so the order holds even though names are
      // resolved later than numbers.
      for (size_t i = 1; i < l.tokens.size(); ++i) {
        const Token& t = l.tokens[i];
        // Quoting forces a name, which allows a room called "3" to be told from index 3. A
        // negative or too large number is also looked up as a name.
        if (auto v = t.quoted ? std::nullopt : ParseInt(t.text); v && *v >= 0 && *v <= UINT32_MAX) {
          h.roomOrder[i - 1] = uint32_t(*v);
        } else {
          int line = l.line;
          std::string name = t.text;
          // Rooms may be described after the header, and the header section runs first, so the
          // lookup has to wait. The position, line and name are captured by value because the loop
          // moves on.
          c.Defer([&c, &h, i, line, name] {
            auto idx = c.builder.FindAsset("room", name);
            if (!idx) c.Fail(line, "room order names '" + name + "', which is not a room of this game");
            h.roomOrder[i - 1] = *idx;
          });
        }
      }
    } else if (k == "reserved_after_rooms") {
      c.Count(l, 5, 5);
      for (size_t i = 0; i < 5; ++i) h.reservedAfterRooms[i] = c.U64(l, i + 1);
    } else if (k == "game_speed") {
      c.Count(l, 1, 1);
      h.gameSpeed = float(c.Real(l, 1));
    } else {
      UnknownKey(c, l, s, kKeys);
    }
  }
}

void OptionsSection(const Section& s, SourceContext& c) {
  OptionsFields& o = c.builder.Options();
  static const char* kKeys =
      "layout marker layout_version flags value_a window_colour colour_depth resolution frequency value_b "
      "value_c text value_d constant, or an option bit name (show_cursor, errors_fatal, bit5, ...)";
  for (const SourceLine& l : s.lines) {
    NoInline(c, l);
    const std::string& k = l.tokens[0].text;
    // Shared by the plain 32-bit fields: checks for exactly one value, then accepts signed or
    // unsigned spelling.
    auto u32 = [&] {
      c.Count(l, 1, 1);
      return uint32_t(c.Int(l, 1, INT32_MIN, UINT32_MAX));
    };
    if (k == "layout") {
      c.Count(l, 1, 1);
      std::string v = c.Text(l, 1);
      if (v != "new" && v != "old") c.Fail(l.line, "options layout is new or old, not '" + v + "'");
      o.newLayout = v == "new";
    } else if (k == "marker") {
      c.Count(l, 1, 1);
      o.marker = int32_t(c.Int(l, 1, INT32_MIN, INT32_MAX));
    } else if (k == "layout_version") {
      o.layoutVersion = u32();
    } else if (k == "flags") {
      c.Count(l, 1, 1);
      o.flags = c.U64(l, 1);
    } else if (k == "value_a") {
      o.valueA = u32();
    } else if (k == "window_colour") {
      o.windowColour = u32();
    } else if (k == "colour_depth") {
      o.colourDepth = u32();
    } else if (k == "resolution") {
      o.resolution = u32();
    } else if (k == "frequency") {
      o.frequency = u32();
    } else if (k == "value_b") {
      o.valueB = u32();
    } else if (k == "value_c") {
      o.valueC = u32();
    } else if (k == "value_d") {
      o.valueD = u32();
    } else if (k == "text") {
      c.Count(l, 1, 1);
      o.text = c.OptText(l, 1);
    } else if (k == "constant") {
      c.Count(l, 2, 2);
      o.constants.emplace_back(c.Text(l, 1), c.Text(l, 2));
    } else if (int bit = OptionBitByName(k); bit >= 0) {
      c.Count(l, 0, 1);
      // The value may be left out: "show_cursor" alone sets the bit, "show_cursor off" clears it.
      o.Set(bit, c.Bool(l, 1));
    } else {
      UnknownKey(c, l, s, kKeys);
    }
  }
}

// [constants]: NAME VALUE lines, the OPTN named constants in order.
void ConstantsSection(const Section& s, SourceContext& c) {
  for (const SourceLine& l : s.lines) {
    NoInline(c, l);
    c.Count(l, 1, 1);
    // The key itself is the constant's name, so no key is unknown here. The entries join the same
    // list as the constant lines of [options], in the order the sections are read.
    c.builder.Options().constants.emplace_back(l.tokens[0].text, c.Text(l, 1));
  }
}

void LanguagesSection(const Section& s, SourceContext& c) {
  LanguagesFields& g = c.builder.Languages();
  // The section's presence is enough to enable languages, even when it has no lines.
  c.builder.EnableLanguages();
  for (const SourceLine& l : s.lines) {
    NoInline(c, l);
    const std::string& k = l.tokens[0].text;
    if (k == "word0") {
      c.Count(l, 1, 1);
      g.word0 = uint32_t(c.Int(l, 1, INT32_MIN, UINT32_MAX));
    } else if (k == "keys") {
      // A second keys line replaces the first instead of extending it.
      g.keys.clear();
      for (size_t i = 1; i < l.tokens.size(); ++i)
        g.keys.push_back(l.tokens[i].quoted ? l.tokens[i].text : l.tokens[i].text == "none" ? std::optional<std::string>() : l.tokens[i].text);
    } else if (k == "language") {
      if (l.tokens.size() < 3) c.Fail(l.line, "language needs a name and a region, then its texts");
      LanguageEntry e;
      e.name = c.OptText(l, 1);
      e.region = c.OptText(l, 2);
      for (size_t i = 3; i < l.tokens.size(); ++i) e.texts.push_back(c.OptText(l, i));
      // The comparison uses the keys read so far, so the keys line must come before the languages.
      // Fewer texts than keys are accepted: with 2 keys, 1 text passes and 3 fail.
      if (e.texts.size() > g.keys.size())
        c.Fail(l.line, "language has " + std::to_string(e.texts.size()) + " texts for " + std::to_string(g.keys.size()) + " keys");
      g.languages.push_back(std::move(e));
    } else {
      UnknownKey(c, l, s, "word0 keys language");
    }
  }
}

void StringsSection(const Section& s, SourceContext& c) {
  for (const SourceLine& l : s.lines) {
    NoInline(c, l);
    // Starts at token 0, since these lines have no key and the first text counts like the others.
    for (const Token& t : l.tokens) {
      if (!t.quoted) c.Fail(l.line, "[strings] holds quoted texts, not '" + t.text + "'");
      c.builder.AddString(t.text);
    }
  }
}

void VariablesSection(const Section& s, SourceContext& c) {
  for (const SourceLine& l : s.lines) {
    NoInline(c, l);
    const std::string& k = l.tokens[0].text;
    if (k == "global" || k == "instance") {
      c.Count(l, 1, 2);
      std::optional<int32_t> index;
      // Three tokens mean key, name and index; with two, the index stays unset and the builder is
      // told that none was given.
      if (l.tokens.size() == 3) index = int32_t(c.Int(l, 2, INT32_MIN, INT32_MAX));
      if (k == "global") c.builder.DeclareGlobal(c.Text(l, 1), index);
      else c.builder.DeclareInstance(c.Text(l, 1), index);
    } else if (k == "builtin") {
      for (size_t i = 1; i < l.tokens.size(); ++i) c.builder.DeclareBuiltin(l.tokens[i].text);
    } else if (k == "var") {
      c.Count(l, 3, 3);
      c.builder.DeclareVariable(c.Text(l, 1), int32_t(c.Int(l, 2, INT32_MIN, INT32_MAX)),
                                int32_t(c.Int(l, 3, INT32_MIN, INT32_MAX)));
    } else if (k == "globals" || k == "instances" || k == "max_locals") {
      c.Count(l, 1, 1);
      uint32_t v = uint32_t(c.Int(l, 1, INT32_MIN, UINT32_MAX));
      (k == "globals" ? c.builder.globalCount : k == "instances" ? c.builder.instanceCount : c.builder.maxLocalCount) = v;
    } else {
      UnknownKey(c, l, s, "global instance builtin var globals instances max_locals");
    }
  }
}

void FunctionsSection(const Section& s, SourceContext& c) {
  for (const SourceLine& l : s.lines) {
    NoInline(c, l);
    if (l.tokens[0].text != "function") UnknownKey(c, l, s, "function");
    for (size_t i = 1; i < l.tokens.size(); ++i) c.builder.DeclareFunction(l.tokens[i].text);
  }
}

void CodeSection(const Section& s, SourceContext& c) {
  if (s.name.empty()) c.Fail(s.line, "[code] needs a name: [code NAME]");
  try {
    c.builder.AddCode(s.name, s.body, c.fileName, s.bodyLine);
  } catch (const Error& e) {
    std::string m = e.what();
    // An error that already names a place in this file is passed on unchanged, since it is more
    // exact than the section's line. Other errors get the line of the section header.
    if (m.rfind(c.fileName + ":", 0) == 0) throw;
    c.Fail(s.line, m);
  }
}

// Collects the keys first and adds the script once, after checking that exactly one of code and
// value was given.
void ScriptSection(const Section& s, SourceContext& c) {
  if (s.name.empty()) c.Fail(s.line, "[script] needs a name: [script NAME]");
  std::optional<uint32_t> index;
  std::optional<std::string> code;
  std::optional<uint32_t> value;
  for (const SourceLine& l : s.lines) {
    const std::string& k = l.tokens[0].text;
    if (k == "index") {
      NoInline(c, l);
      c.Count(l, 1, 1);
      index = uint32_t(c.Int(l, 1, 0, 0xFFFFF));
    } else if (k == "code") {
      if (l.code) {
        c.Count(l, 0, 1);
        // An inline block without a name gets one from the script: script foo yields
        // "bvl_Script_foo".
        std::string name = l.tokens.size() > 1 ? c.Text(l, 1) : "bvl_Script_" + s.name;
        c.AddInlineCode(name, *l.code);
        code = name;
      } else {
        c.Count(l, 1, 1);
        code = c.Text(l, 1);
      }
    } else if (k == "value") {
      NoInline(c, l);
      c.Count(l, 1, 1);
      value = uint32_t(c.Int(l, 1, INT32_MIN, UINT32_MAX));
    } else {
      UnknownKey(c, l, s, "index code value");
    }
  }
  if (code && value) c.Fail(s.line, "script " + s.name + " has both code and value");
  if (!code && !value) c.Fail(s.line, "script " + s.name + " needs code NAME, code { ... } or value N");
  if (code) {
    c.builder.AddScript(s.name, *code, index);
    std::string name = *code;
    // The code entry may be defined in a later section, so its existence is checked at the end.
    // Holding s by reference works because LoadSource keeps its sections alive until the deferred
    // checks have run.
    c.Defer([&c, &s, name] {
      if (!c.builder.FindCode(name)) c.Fail(s.line, "script " + s.name + " names code entry '" + name + "', which is not defined");
    });
  } else {
    c.builder.AddScriptValue(s.name, *value, index);
  }
}

void GlobalInitSection(const Section& s, SourceContext& c) {
  int n = 0;
  for (const SourceLine& l : s.lines) {
    if (l.tokens[0].text != "code") UnknownKey(c, l, s, "code");
    if (l.code) {
      c.Count(l, 0, 1);
      // The number is the line's position among all code lines of the section, named ones
      // included: an unnamed block on the third line becomes "bvl_GlobalInit_2".
      std::string name = l.tokens.size() > 1 ? c.Text(l, 1) : "bvl_GlobalInit_" + std::to_string(n);
      c.AddInlineCode(name, *l.code);
      c.builder.AddGlobalInit(name);
    } else {
      c.Count(l, 1, 1);
      std::string name = c.Text(l, 1);
      c.builder.AddGlobalInit(name);
      int line = l.line;
      // Only a name given without a block needs this late check, because an inline block has just
      // been added above.
      c.Defer([&c, name, line] {
        if (!c.builder.FindCode(name)) c.Fail(line, "global initialisation names code entry '" + name + "', which is not defined");
      });
    }
    ++n;
  }
}

void RawSection(const Section& s, SourceContext& c) {
  if (s.name.size() != 4) c.Fail(s.line, "[raw TAG] needs a 4-character chunk tag");
  std::vector<RawItem> items;
  for (const SourceLine& l : s.lines) {
    NoInline(c, l);
    const std::string& k = l.tokens[0].text;
    // Each value on a line becomes an item of its own. The extra condition lets "zeros" without a
    // value enter the loop once, so that Count can report it.
    for (size_t i = 1; i < l.tokens.size() || (k == "zeros" && i == 1); ++i) {
      RawItem it;
      // Negative values are widened to 64 bits with the sign kept, so -1 ends in the byte 0xFF;
      // the kind records the intended width.
      if (k == "u8") { it.kind = RawItem::kU8; it.value = uint64_t(c.Int(l, i, -128, 255)); }
      else if (k == "u16") { it.kind = RawItem::kU16; it.value = uint64_t(c.Int(l, i, -32768, 65535)); }
      else if (k == "u32") { it.kind = RawItem::kU32; it.value = uint64_t(c.Int(l, i, INT32_MIN, UINT32_MAX)); }
      else if (k == "u64") { it.kind = RawItem::kU64; it.value = c.U64(l, i); }
      else if (k == "f32") { it.kind = RawItem::kF32; it.real = c.Real(l, i); }
      else if (k == "f64") { it.kind = RawItem::kF64; it.real = c.Real(l, i); }
      else if (k == "bytes") { it.kind = RawItem::kBytes; it.text = c.Text(l, i); }
      else if (k == "offset") {
        it.kind = RawItem::kStringOffset;
        auto t = c.OptText(l, i);
        // An absent text becomes a plain 32-bit zero, the form that a null offset takes, and needs
        // no string.
        if (!t) { it.kind = RawItem::kU32; it.value = 0; } else { it.text = *t; }
      } else if (k == "zeros") {
        c.Count(l, 1, 1);
        it.kind = RawItem::kZeros;
        // One line makes one run of at most 16777216 zero bytes, which limits the output a
        // mistyped count can cause.
        it.value = uint64_t(c.Int(l, 1, 0, 1 << 24));
        items.push_back(it);
        // The item has already been stored, and leaving the loop here skips the push below that
        // would store it twice.
        break;
      } else {
        UnknownKey(c, l, s, "u8 u16 u32 u64 f32 f64 bytes offset zeros");
      }
      items.push_back(it);
    }
  }
  c.builder.AddRawChunk(s.name, std::move(items));
}

void ChunksSection(const Section& s, SourceContext& c) {
  for (const SourceLine& l : s.lines) {
    NoInline(c, l);
    if (l.tokens[0].text != "order") UnknownKey(c, l, s, "order");
    std::vector<std::string> tags;
    for (size_t i = 1; i < l.tokens.size(); ++i) {
      if (l.tokens[i].text.size() != 4) c.Fail(l.line, "chunk tag '" + l.tokens[i].text + "' is not 4 characters");
      tags.push_back(l.tokens[i].text);
    }
    c.builder.SetChunkOrder(std::move(tags));
  }
}

// One row per section name. LoadSource uses codeBody while reading, to decide whether lines are
// tokenised, and handler afterwards.
struct SectionKind {
  const char* kind;
  Handler handler;
  bool codeBody;  // the section's body is assembly, not key lines
};

// Later chunk kinds add their section here (and their handler in a file of
// their own): key lines for fields, NAME references resolved through
// GameBuilder::FindAsset in a Defer, and "KEY {" ... "}" for inline code.
const SectionKind kSections[] = {
    {"header", HeaderSection, false},   {"options", OptionsSection, false},
    {"constants", ConstantsSection, false}, {"languages", LanguagesSection, false},
    {"strings", StringsSection, false}, {"variables", VariablesSection, false},
    {"functions", FunctionsSection, false}, {"code", CodeSection, true},
    {"script", ScriptSection, false},   {"globalinit", GlobalInitSection, false},
    {"raw", RawSection, false},         {"chunks", ChunksSection, false},
    {"sprite", SpriteSection, false},   {"object", ObjectSection, false},
    {"sound", SoundSection, false},     {"audiogroups", AudioGroupsSection, false},
    {"texture_page", TexturePageSection, false},
    {"room", RoomSection, false},
    {"font", FontSection, false},       {"font_characters", FontCharactersSection, false},
    {"path", PathSection, false},       {"timeline", TimeLineSection, false},
    {"extension", ExtensionSection, false},
    {"background", BackgroundSection, false},
    {"shader", ShaderSection, false},
};

// The result points into the static table, so it may be kept; null means the kind is unknown.
const SectionKind* FindKind(const std::string& k) {
  for (const SectionKind& s : kSections)
    if (k == s.kind) return &s;
  return nullptr;
}

std::string KnownKinds() {
  std::string out;
  for (const SectionKind& s : kSections) out += std::string(out.empty() ? "" : " ") + s.kind;
  return out;
}

// Returns a view into the same text, so nothing is copied. Removing '\r' lets files with CRLF line
// ends match the section header and "}" tests.
std::string_view Trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

}  // namespace

// Works in two passes: the whole text is split into sections first, and handlers run only after
// that. A malformed line near the end is therefore reported before any section has changed the
// builder.
void LoadSource(GameBuilder& builder, std::string_view text, const std::string& fileName) {
  SourceContext ctx(builder, fileName);
  std::vector<Section> sections;
  Section* cur = nullptr;
  const SectionKind* curKind = nullptr;
  // Holds a value exactly while the reader is inside a "{" block, and is moved into the key line
  // that opened it when the block closes.
  std::optional<InlineCode> block;
  int blockLine = 0;
  int lineNo = 0;
  size_t pos = 0;
  // The position goes past the end only after the last line, so a text without a final newline
  // still has that line read. A text ending in a newline yields one more empty line, which is
  // harmless.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    ++lineNo;
    std::string_view t = Trim(line);
    if (block) {
      // Only a line holding nothing but the brace closes the block. This test comes before the
      // header test, so a bracketed line inside a block stays code.
      if (t == "}") {
        cur->lines.back().code = std::move(*block);
        block.reset();
      } else {
        // The line is kept untrimmed, blank ones included, so that line n of the block is still
        // source line firstLine + n when counting from 0.
        block->text.append(line).append("\n");
      }
      continue;
    }
    // Tested before the assembly body below, because a header is the only thing that ends a [code]
    // section.
    if (!t.empty() && t.front() == '[' && t.back() == ']') {
      std::vector<Token> head;
      try {
        head = Tokenize(t.substr(1, t.size() - 2));
      } catch (const Error& e) {
        ctx.Fail(lineNo, e.what());
      }
      if (head.empty()) ctx.Fail(lineNo, "empty section header");
      if (head.size() > 2) ctx.Fail(lineNo, "a section header is [kind] or [kind name]");
      curKind = FindKind(head[0].text);
      if (!curKind) ctx.Fail(lineNo, "unknown section [" + head[0].text + "] (known: " + KnownKinds() + ")");
      sections.push_back(Section{head[0].text, head.size() > 1 ? head[1].text : "", lineNo, {}, {}, lineNo + 1});
      // Taken again after every push, since growing the vector can move the sections and leave an
      // older pointer dangling.
      cur = &sections.back();
      continue;
    }
    // Body lines skip the tokeniser and keep their blank lines, so positions in the assembly match
    // bodyLine.
    if (cur && curKind->codeBody) {
      cur->body.append(line).append("\n");
      continue;
    }
    std::vector<Token> toks;
    try {
      toks = Tokenize(line);
    } catch (const Error& e) {
      ctx.Fail(lineNo, e.what());
    }
    if (toks.empty()) continue;
    if (!cur) ctx.Fail(lineNo, "'" + toks[0].text + "' comes before any [section]");
    SourceLine sl;
    sl.line = lineNo;
    // A quoted "{" is an ordinary value; only a bare one at the end of the line opens a block.
    if (!toks.back().quoted && toks.back().text == "{") {
      toks.pop_back();
      block = InlineCode{"", lineNo + 1};
      blockLine = lineNo;
    }
    // Removing the brace may leave nothing, and the handlers rely on tokens[0] being present in
    // each line.
    if (toks.empty()) ctx.Fail(lineNo, "a code block needs a key before '{'");
    sl.tokens = std::move(toks);
    cur->lines.push_back(std::move(sl));
  }
  if (block) ctx.Fail(blockLine, "code block opened here has no closing '}'");

  // The header first: its bytecode version decides how code is assembled.
  std::stable_partition(sections.begin(), sections.end(), [](const Section& s) { return s.kind == "header"; });
  // Apart from the header, sections run in file order, because the partition is stable. This
  // matters where one handler reads what another stored, as with [audiogroups] before a [sound]
  // that uses a group.
  for (const Section& s : sections) {
    try {
      // The lookup cannot give null here, because the kind was checked when the section header was
      // read.
      FindKind(s.kind)->handler(s, ctx);
    } catch (const Error& e) {
      std::string m = e.what();
      if (m.rfind(fileName + ":", 0) == 0) throw;
      ctx.Fail(s.line, m);
    }
  }
  // Runs once all sections have been handled, so a name may be used before the section that
  // defines it.
  for (auto& f : ctx.deferred) f();
}

BuildResult BuildFromSource(std::string_view text, const std::string& fileName) {
  GameBuilder b;
  // Games built from a source file name their .gsrc lines in run-time errors.
  b.SetSourceLines(true);
  b.SetBuiltinNameChecks(true);
  // A game from source lets no debugger in unless it asks to: with the byte
  // at 0 the runner waits for a debugger before the first room.
  b.Header().debuggerDisabled = 1;
  // Called after the defaults above are set, so a debugger_disabled line in the source can still
  // override them. Its errors already carry a position and need no wrapping.
  LoadSource(b, text, fileName);
  BuildResult r;
  try {
    r.data = b.Build();
    if (b.HasDebugInfo()) r.debugInfo = b.BuildDebugInfo();
    // These files are returned next to the main data instead of inside it; the list is empty when
    // no group above 0 has waves.
    r.sideFiles = b.Extension<Sounds>().GroupFiles();
    // Without the option the runner's audio_play_sound* answers -1 and plays
    // nothing, silently.
    if ((b.Options().flags & (1ull << kOptNewAudio)) == 0)
      for (const std::string& site : b.CallSites("audio_play_sound"))
        r.warnings.push_back(site + " plays nothing without [options] new_audio");
  } catch (const Error& e) {
    const std::string what = e.what();
    // Errors raised while building may have no line to point to, so at least the file name is put
    // in front, unless it is already there.
    throw Error(what.rfind(fileName + ":", 0) == 0 ? what : fileName + ": " + what);
  }
  return r;
}

}  // namespace gamepack
