/*
 * Reads a game container and prints it as sectioned text, ending with the disassembly of its code.
 * ReadGameFile runs first: the header's bytecode version fixes the record layouts, then strings,
 * code records and reference chains are gathered into one GameFileInfo. The chains become maps
 * from the absolute file offset of an instruction word to a name, and DisassembleRecord converts
 * its block-relative offsets to those keys. DumpGameFile then goes through the chunks in file
 * order and prints the code after them. Problems found while reading are collected and printed at
 * the end. A debug-information file takes a separate, shorter path.
 */
#include "gamepack/dump.h"

#include <cstdio>
#include <cstring>

#include "gamepack/backgrounds.h"
#include "gamepack/extensions.h"
#include "gamepack/game_builder.h"
#include "gamepack/shaders.h"
#include "gamepack/text.h"

namespace gamepack {

std::optional<std::string> FileView::TextAt(uint32_t off) const {
  // Offset 0 stands for no text. Text must also end in a NUL before the end of the data; otherwise
  // nothing is returned.
  if (off == 0 || off >= data_.size()) return std::nullopt;
  const void* end = std::memchr(data_.data() + off, 0, data_.size() - off);
  if (!end) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(data_.data() + off), static_cast<const uint8_t*>(end) - (data_.data() + off));
}

namespace {

// Returns the first chunk with this tag. The pointer goes into info.chunks, so it holds only while
// that vector is left unchanged.
const ChunkInfo* FindChunk(const GameFileInfo& info, const char* tag) {
  for (const ChunkInfo& c : info.chunks)
    if (c.tag == tag) return &c;
  return nullptr;
}

std::string TextOrNone(const FileView& f, std::optional<uint32_t> off) {
  // Keeps three cases apart: the offset field itself could not be read, the offset is 0, or it
  // leads to no readable text.
  if (!off) return "<past the end>";
  if (*off == 0) return "none";
  auto t = f.TextAt(*off);
  return t ? QuoteText(*t) : "<bad offset " + std::to_string(*off) + ">";
}

// Follows a reference chain: k occurrences from first, each operand's low
// bits (mask) holding the signed distance to the next.
void WalkChain(const FileView& f, GameFileInfo& info, std::map<uint32_t, std::string>& out, const std::string& name,
               uint32_t k, uint32_t first, uint32_t mask, int bits) {
  uint64_t occ = first;
  // Each occurrence takes up at least a word, so a count above a quarter of the file size cannot
  // be real. The limit also bounds the loop for a chain that leads back to itself.
  if (k > f.Size() / 4) {
    info.errors.push_back("chain of " + name + " claims " + std::to_string(k) + " occurrences");
    return;
  }
  for (uint32_t i = 0; i < k; ++i) {
    // The occurrence is the instruction word; the link is in the operand four bytes later.
    auto op = f.U32(occ + 4);
    if (!op) {
      info.errors.push_back("chain of " + name + " leaves the file at occurrence " + std::to_string(i));
      return;
    }
    // Keys are absolute file offsets, and a later chain that reaches the same word replaces the
    // earlier name.
    out[uint32_t(occ)] = name;
    // Shifts the field to the top and back to extend its sign. With 28 bits, 0x0FFFFFF0 becomes
    // 0xFFFFFF00 and then -16, so the next use lies 16 bytes earlier.
    int64_t dist = int64_t(int32_t((*op & mask) << (32 - bits)) >> (32 - bits));
    occ = uint64_t(int64_t(occ) + dist);
  }
}

}  // namespace

GameFileInfo ReadGameFile(const Bytes& file) {
  GameFileInfo info;
  FileView f(file);
  info.chunks = ListChunks(file, &info.problem);
  // The first of these tags that is found settles the search, even if its chunk is too short to
  // hold the version in its second byte.
  for (const char* tag : {"GEN8", "GEN7", "GENL"}) {
    const ChunkInfo* gen = FindChunk(info, tag);
    if (!gen) continue;
    if (gen->length >= 2) info.bytecodeVersion = file[gen->Payload() + 1];
    break;
  }
  // This must be known before the CODE, VARI and FUNC chunks are read, because their layouts
  // depend on it.
  info.form = FormForBytecodeVersion(info.bytecodeVersion);
  const bool isNew = info.form == CodeForm::kNew;

  if (const ChunkInfo* s = FindChunk(info, "STRG")) {
    uint32_t n = f.U32(s->Payload()).value_or(0);
    for (uint32_t i = 0; i < n && 4 + 4ull * i < s->length; ++i) {
      auto off = f.U32(s->Payload() + 4 + 4ull * i);
      // Each table entry points at a length word, and the text starts four bytes after it.
      auto t = off ? f.TextAt(*off + 4) : std::nullopt;
      // Unreadable strings are stored as empty ones instead of being skipped, because string
      // operands refer to entries by index.
      info.strings.push_back(t.value_or(""));
    }
  }

  if (const ChunkInfo* c = FindChunk(info, "CODE")) {
    uint32_t n = f.U32(c->Payload()).value_or(0);
    // Computed in 64 bits so that a huge count cannot wrap and pass. A table that does not fit
    // gives no code records at all.
    if (4ull + 4ull * n > c->length) {
      info.errors.push_back("CODE count " + std::to_string(n) + " does not fit the chunk");
      n = 0;
    }
    for (uint32_t i = 0; i < n; ++i) {
      CodeRecordInfo r;
      r.recordOffset = f.U32(c->Payload() + 4 + 4ull * i).value_or(0);
      auto nameOff = f.U32(r.recordOffset);
      auto len = f.U32(uint64_t(r.recordOffset) + 4);
      if (!nameOff || !len) {
        info.errors.push_back("code record " + std::to_string(i) + " lies outside the file");
        // The incomplete record is kept because SCPT and GLOB refer to code by index; leaving it
        // out would shift every later one.
        info.code.push_back(r);
        continue;
      }
      r.name = f.TextAt(*nameOff).value_or("?");
      r.length = *len;
      if (isNew) {
        r.localCount = f.U16(uint64_t(r.recordOffset) + 8).value_or(0);
        // The low 13 bits are the argument count and the top three the flags, so 0x2003 means 3
        // arguments and flags 1.
        uint16_t a = f.U16(uint64_t(r.recordOffset) + 10).value_or(0);
        r.args = a & 0x1FFF;
        r.flags = a >> 13;
        int32_t rel = int32_t(f.U32(uint64_t(r.recordOffset) + 12).value_or(0));
        // The distance is signed and counts from its own field at +12. A record at 1000 with -200
        // has its code at 812.
        r.codeOffset = uint32_t(int64_t(r.recordOffset) + 12 + rel);
        r.start = f.U32(uint64_t(r.recordOffset) + 16).value_or(0);
      } else {
        // In the old form the code directly follows the two header words.
        r.codeOffset = r.recordOffset + 8;
      }
      if (uint64_t(r.codeOffset) + r.length > file.size()) {
        info.errors.push_back("code of " + r.name + " runs past the end of the file");
        // The record stays in the list with no code, which keeps the indexes in step.
        r.length = 0;
      }
      info.code.push_back(r);
    }
  }

  if (const ChunkInfo* v = FindChunk(info, "VARI")) {
    size_t recSize = isNew ? 20 : 12;
    // The new form has three header words before its 20-byte records; the old one starts at once
    // with 12-byte records. In both, the last two words are the use count and the first use.
    // Reading them unchecked relies on the chunk lying within the file.
    for (uint64_t at = v->Payload() + (isNew ? 12 : 0); at + recSize <= uint64_t(v->Payload()) + v->length; at += recSize) {
      std::string name = f.TextAt(*f.U32(at)).value_or("?");
      uint32_t k = *f.U32(at + recSize - 8), first = *f.U32(at + recSize - 4);
      // The mask leaves out the flag bits at the top of the operand: four in the new form and
      // three in the old.
      WalkChain(f, info, info.varAt, name, k, first, isNew ? 0x0FFFFFFF : 0x1FFFFFFF, isNew ? 28 : 29);
    }
  }

  if (const ChunkInfo* fn = FindChunk(info, "FUNC")) {
    uint64_t at = fn->Payload();
    uint64_t end = uint64_t(fn->Payload()) + fn->length;
    // The new form stores a count first, while in the old form the records fill the whole chunk.
    uint64_t m = isNew ? f.U32(at).value_or(0) : (fn->length / 12);
    if (isNew) at += 4;
    for (uint64_t i = 0; i < m && at + 12 <= end; ++i, at += 12) {
      std::string name = f.TextAt(*f.U32(at)).value_or("?");
      WalkChain(f, info, info.funcAt, name, *f.U32(at + 4), *f.U32(at + 8), 0xFFFFFFFF, 32);
    }
    // New-form chunks continue with lists of local names, found right after the last function
    // record. Each list is a count and a code name, then 8-byte pairs with the name in the second
    // word.
    if (isNew && at + 4 <= end) {
      uint32_t lists = *f.U32(at);
      at += 4;
      for (uint32_t i = 0; i < lists && at + 8 <= end; ++i) {
        uint32_t j = *f.U32(at);
        std::string codeName = f.TextAt(*f.U32(at + 4)).value_or("?");
        at += 8;
        std::vector<std::string> names;
        for (uint32_t q = 0; q < j && at + 8 <= end; ++q, at += 8) names.push_back(f.TextAt(*f.U32(at + 4)).value_or("?"));
        // Lists are matched by code name, so records with equal names all receive it. Locals that
        // are already filled are not replaced.
        for (CodeRecordInfo& r : info.code)
          if (r.name == codeName && r.locals.empty()) r.locals = names;
      }
    }
  }
  return info;
}

std::string DisassembleRecord(const Bytes& file, const GameFileInfo& info, size_t i) {
  // The info must have been read from this same file, since its offsets are used directly. An
  // index out of range throws.
  const CodeRecordInfo& r = info.code.at(i);
  DisasmInput in;
  in.code = file.data() + r.codeOffset;
  in.length = r.length;
  in.form = info.form;
  in.locals = r.locals;
  in.args = int(r.args);
  in.flags = int(r.flags);
  // The count is passed on only when the names do not already give it, for example 3 locals with 2
  // names.
  if (r.localCount != r.locals.size()) in.localCount = int(r.localCount);
  // Records that share this block and start inside it are its .entry lines.
  for (size_t j = 0; j < info.code.size(); ++j) {
    const CodeRecordInfo& o = info.code[j];
    // Only a record that starts at 0 collects entries, and only from records with a nonzero start
    // in the same block.
    if (j != i && r.start == 0 && o.start != 0 && o.codeOffset == r.codeOffset)
      in.entries.push_back(SubEntry{o.name, o.start, int(o.args), int(o.flags)});
  }
  DisasmSymbols sym;
  uint32_t base = r.codeOffset;
  sym.varName = [&](uint32_t off) -> std::optional<std::string> {
    // The disassembler asks with block offsets while the map holds file offsets: with the block at
    // 812, offset 8 looks up 820.
    auto it = info.varAt.find(base + off);
    if (it == info.varAt.end()) return std::nullopt;
    return it->second;
  };
  sym.funcName = [&](uint32_t off) -> std::optional<std::string> {
    auto it = info.funcAt.find(base + off);
    if (it == info.funcAt.end()) return std::nullopt;
    return it->second;
  };
  sym.strings = &info.strings;
  return Disassemble(in, sym);
}

// A debug-information file: per code index its line table and source text.
std::string DumpDebugFile(const Bytes& file, const std::vector<ChunkInfo>& chunks) {
  FileView f(file);
  std::string out = "; debug information, " + std::to_string(file.size()) + " bytes\n";
  for (const ChunkInfo& c : chunks) {
    uint32_t n = c.length >= 4 ? *f.U32(c.Payload()) : 0;
    out += "; " + c.tag + ": " + std::to_string(n) + " entries\n";
    for (uint32_t i = 0; i < n && 8 + 4ull * i <= c.length; ++i) {
      uint32_t at = *f.U32(c.Payload() + 4 + 4ull * i);
      std::string line = ";   code " + std::to_string(i) + ":";
      if (c.tag == "DBGI") {
        auto words = f.U32(at);
        // A line table begins with its number of words, and a count larger than the file could
        // hold is reported instead of followed.
        if (!words || *words > f.Size() / 4) {
          line += " <bad line table offset " + std::to_string(at) + ">";
        } else {
          // Words are taken in pairs of code offset and position, so an odd last word is ignored.
          // A count of 4 gives the pairs at +4/+8 and +12/+16.
          for (uint32_t k = 0; k + 1 < *words; k += 2) {
            auto off = f.U32(uint64_t(at) + 4 + 4ull * k), pos = f.U32(uint64_t(at) + 8 + 4ull * k);
            if (!off || !pos) break;
            line += ' ' + std::to_string(*off) + "->" + std::to_string(int32_t(*pos));
          }
        }
      } else if (c.tag == "SCPT" || c.tag == "INST") {
        // One more step than for a line table: the entry leads to a word that in turn holds the
        // offset of the text.
        auto textOff = f.U32(at);
        line += " " + TextOrNone(f, textOff);
      }
      out += line + "\n";
    }
  }
  return out;
}

std::string DumpGameFile(const Bytes& file) {
  {
    // A single DBGI chunk is enough to treat the whole file as debug information, so this is
    // decided before any game data is read.
    std::vector<ChunkInfo> chunks = ListChunks(file);
    for (const ChunkInfo& c : chunks)
      if (c.tag == "DBGI") return DumpDebugFile(file, chunks);
  }
  GameFileInfo info = ReadGameFile(file);
  FileView f(file);
  std::string out;
  char buf[256];
  auto line = [&](const std::string& s) { out += s + "\n"; };
  std::snprintf(buf, sizeof buf, "; %zu bytes", file.size());
  line(buf);
  if (!info.problem.empty()) line("; container: " + info.problem);
  line("[chunks]");
  std::string order = "order";
  for (const ChunkInfo& c : info.chunks) {
    std::snprintf(buf, sizeof buf, "; %-4s at %u, %u bytes", c.tag.c_str(), c.offset, c.length);
    line(buf);
    order += " " + c.tag;
  }
  line(order);

  for (const ChunkInfo& c : info.chunks) {
    uint32_t p = c.Payload();
    auto u32 = [&](uint32_t off) -> std::string {
      // Offsets count from the chunk's payload. Fields beyond the chunk print as a marker, so a
      // short header still gets all its lines.
      if (off + 4 > c.length) return "<past the chunk end>";
      return std::to_string(*f.U32(p + off));
    };
    auto text = [&](uint32_t off) { return off + 4 > c.length ? std::string("<past the chunk end>") : TextOrNone(f, f.U32(p + off)); };
    if (c.tag == "GEN8" || c.tag == "GEN7" || c.tag == "GENL") {
      if (c.length < 4) continue;
      int v = file[p + 1];
      line("");
      line("[header]");
      line("tag " + c.tag);
      line("debugger_disabled " + std::to_string(file[p]));
      line("bytecode " + std::to_string(v));
      line("name " + text(4));
      line("config " + text(8));
      line("last_instance_id " + u32(12));
      line("last_tile_id " + u32(16));
      line("game_id " + u32(20));
      // The room list moves back as versions add fields. Version 10 adds 4 bytes at 100, 11 adds 8
      // at 104, 12 adds 8 at 112, 13 adds 4 at 120 and 14 adds 4 at 124, which puts the list at
      // 128. The version tests below must agree with these offsets.
      uint32_t roomAt = v < 8 ? 36 : v <= 9 ? 100 : v == 10 ? 104 : v == 11 ? 112 : v == 12 ? 120 : v == 13 ? 124 : 128;
      // Below version 8 the room order starts at +36, over the last guid
      // word and everything after it.
      line("guid " + u32(24) + " " + u32(28) + " " + u32(32) + " " + (roomAt > 36 ? u32(36) : "0"));
      if (roomAt > 40) {
        line("project " + text(40));
        line("version " + u32(44) + " " + u32(48) + " " + u32(52) + " " + u32(56));
      }
      if (v >= 8) {
        line("window " + u32(60) + " " + u32(64));
        std::snprintf(buf, sizeof buf, "flags 0x%X", f.U32(p + 68).value_or(0));
        line(buf);
      }
      if (v >= 10) line("display_name " + text(100));
      auto u64 = [&](uint32_t off) {
        if (off + 8 > c.length) return std::string("<past the chunk end>");
        std::snprintf(buf, sizeof buf, "0x%llX", (unsigned long long)(uint64_t(*f.U32(p + off)) | uint64_t(*f.U32(p + off + 4)) << 32));
        return std::string(buf);
      };
      if (v >= 11) line("reserved104 " + u64(104));
      if (v >= 12) line("features " + u64(112));
      if (v >= 13) line("steam_app_id " + u32(120));
      if (v >= 14) line("debugger_port " + u32(124));
      if (roomAt + 4 <= c.length) {
        uint32_t n = *f.U32(p + roomAt);
        std::string rooms = "rooms";
        uint32_t i = 0;
        for (; i < n && roomAt + 8 + 4 * i <= c.length; ++i) rooms += " " + std::to_string(*f.U32(p + roomAt + 4 + 4 * i));
        // The shortfall is noted behind a semicolon on the same line, after the rooms that could
        // be read.
        if (i < n) rooms += " ; count " + std::to_string(n) + " runs past the chunk end";
        line(rooms);
        // The tail follows the list at its stated length: with the list at 128 and 3 rooms it
        // begins at 144. It needs 44 bytes, five 64-bit values and then the speed as a float.
        uint32_t after = roomAt + 4 + 4 * n;
        uint32_t major = f.U32(p + 44).value_or(0);
        if (v >= 14 && major >= 2 && after + 44 <= c.length) {
          std::string reserved = "reserved_after_rooms";
          for (uint32_t i = 0; i < 5; ++i) reserved += " " + u64(after + 8 * i);
          line(reserved);
          float speed;
          uint32_t u = *f.U32(p + after + 40);
          std::memcpy(&speed, &u, 4);
          line("game_speed " + FormatFloat(speed));
        }
      }
    } else if (c.tag == "OPTN") {
      if (c.length < 8) continue;
      line("");
      line("[options]");
      int32_t first = int32_t(*f.U32(p));
      std::vector<std::pair<uint32_t, uint32_t>> constants;
      uint32_t countAt;
      // The sign of the first word selects the layout: a negative one is a marker, otherwise it is
      // already the first option. The constants start at a different offset in each layout.
      if (first < 0) {
        line("layout new");
        line("marker " + std::to_string(first));
        line("layout_version " + u32(4));
        if (c.length >= 16) {
          std::snprintf(buf, sizeof buf, "flags 0x%llX", (unsigned long long)(uint64_t(*f.U32(p + 8)) | uint64_t(*f.U32(p + 12)) << 32));
          line(buf);
        }
        const char* names[] = {"value_a", "window_colour", "colour_depth", "resolution", "frequency", "value_b", "value_c"};
        for (int i = 0; i < 7; ++i) line(std::string(names[i]) + " " + u32(16 + 4 * i));
        line("text " + text(52));
        line("value_d " + u32(56));
        countAt = 60;
      } else {
        line("layout old");
        const std::pair<uint32_t, const char*> slots[] = {
            {0, "fullscreen"}, {4, "bit1"}, {8, "new_audio"}, {12, "bit3"}, {16, "show_cursor"}, {20, "value_a"},
            {24, "bit5"}, {28, "bit6"}, {32, "window_colour"}, {36, "change_display_mode"}, {40, "colour_depth"},
            {44, "resolution"}, {48, "frequency"}, {52, "bit8"}, {56, "value_b"}, {60, "fullscreen_key"},
            {64, "bit10"}, {68, "bit11"}, {72, "bit12"}, {76, "bit13"}, {80, "bit14"}, {84, "value_c"},
            {88, "freeze_when_inactive"}, {92, "bit16"}, {108, "bit17"}, {112, "value_d"}, {116, "bit18"},
            {124, "bit20"}, {128, "errors_fatal"}, {132, "unset_variables_are_errors"}, {136, "bit23"}};
        for (const auto& [off, name] : slots) line(std::string(name) + " " + u32(off));
        line("text " + text(104));
        countAt = 140;
      }
      if (countAt + 4 <= c.length) {
        uint32_t n = *f.U32(p + countAt);
        // Each constant is two text offsets, and a pair is printed only if it ends within the
        // chunk. With the count at 60, the first pair takes up 64 to 71.
        for (uint32_t i = 0; i < n && countAt + 12 + 8 * i <= c.length; ++i)
          line("constant " + text(countAt + 4 + 8 * i) + " " + text(countAt + 8 + 8 * i));
      }
    } else if (c.tag == "LANG") {
      if (c.length < 12) continue;
      line("");
      line("[languages]");
      line("word0 " + u32(0));
      uint32_t L = *f.U32(p + 4), E = *f.U32(p + 8);
      std::string keys = "keys";
      // One cursor runs through the chunk: E keys, then for each language two texts and E entries.
      // With E = 2 the keys are at 12 and 16 and the first language starts at 20.
      uint32_t at = 12;
      for (uint32_t i = 0; i < E && at + 4 <= c.length; ++i, at += 4) keys += " " + text(at);
      line(keys);
      for (uint32_t l = 0; l < L && at + 8 <= c.length; ++l) {
        std::string s = "language " + text(at) + " " + text(at + 4);
        at += 8;
        for (uint32_t i = 0; i < E && at + 4 <= c.length; ++i, at += 4) s += " " + text(at);
        line(s);
      }
    } else if (c.tag == "STRG") {
      line("");
      line("[strings]");
      // The number in the comment is the index that a string operand prints as "#n" in the
      // disassembly.
      for (size_t i = 0; i < info.strings.size(); ++i) line(QuoteText(info.strings[i]) + " ; #" + std::to_string(i));
    } else if (c.tag == "SCPT") {
      uint32_t n = f.U32(p).value_or(0);
      for (uint32_t i = 0; i < n && 8 + 4 * i <= c.length; ++i) {
        uint32_t rec = *f.U32(p + 4 + 4 * i);
        line("");
        if (rec == 0) {
          // An empty slot still gets a comment line, so the indexes of the following scripts can
          // be traced.
          line("; script index " + std::to_string(i) + " is empty");
          continue;
        }
        auto name = f.U32(rec);
        auto value = f.U32(uint64_t(rec) + 4);
        std::string nm = name ? f.TextAt(*name).value_or("?") : "?";
        line("[script " + nm + "]");
        line("index " + std::to_string(i));
        // A value that is a valid code index is printed as that code's name; anything else stays a
        // number.
        if (value && *value < info.code.size() && FindChunk(info, "CODE")) line("code " + info.code[*value].name);
        else line("value " + (value ? std::to_string(*value) : std::string("<past the end>")));
      }
    } else if (c.tag == "GLOB") {
      line("");
      line("[globalinit]");
      uint32_t n = f.U32(p).value_or(0);
      for (uint32_t i = 0; i < n && 8 + 4 * i <= c.length; ++i) {
        uint32_t idx = *f.U32(p + 4 + 4 * i);
        line(idx < info.code.size() ? "code " + info.code[idx].name : "; code index " + std::to_string(idx) + " (no such code)");
      }
    } else if (c.tag == "VARI") {
      line("");
      line("[variables]");
      bool isNew = info.form == CodeForm::kNew;
      if (isNew && c.length >= 12) {
        line("globals " + u32(0));
        line("instances " + u32(4));
        line("max_locals " + u32(8));
      }
      size_t rs = isNew ? 20 : 12;
      // Steps through the records as ReadGameFile does, so both places must change together if the
      // layout changes.
      for (uint32_t at = isNew ? 12 : 0; at + rs <= c.length; at += uint32_t(rs)) {
        // The old form has no kind or index; "0 0" keeps the record's place.
        std::string s = "var " + f.TextAt(*f.U32(p + at)).value_or("?");
        if (isNew) s += " " + std::to_string(int32_t(*f.U32(p + at + 4))) + " " + std::to_string(int32_t(*f.U32(p + at + 8)));
        else s += " 0 0";
        s += " ; " + u32(at + uint32_t(rs) - 8) + " uses";
        line(s);
      }
    } else if (c.tag == "EXTN") {
      out += DumpExtensionChunk(f, c);
    } else if (c.tag != "CODE" && c.tag != "FUNC") {
      // A chunk this tool does not write itself: its bytes, as a raw chunk
      // (backgrounds describe their records in comments first).
      if (c.tag == "BGND") out += DumpBackgroundChunk(f, c);
      // These descriptions are printed in addition to the raw bytes below, which still follow in
      // full.
      if (c.tag == "SHDR") out += DumpShaderChunk(f, c);
      line("");
      line("[raw " + c.tag + "]");
      for (uint32_t at = 0; at < c.length; at += 16) {
        std::string s = "u8";
        for (uint32_t i = at; i < at + 16 && i < c.length; ++i) s += " " + std::to_string(file[p + i]);
        line(s);
      }
    } else if (c.tag == "FUNC") {
      line("");
      line("[functions]");
      bool isNew = info.form == CodeForm::kNew;
      uint32_t at = isNew ? 4 : 0;
      // The lists of local names after the functions are not printed here; they appear as .locals
      // lines with the code they belong to.
      uint32_t m = isNew ? f.U32(p).value_or(0) : c.length / 12;
      for (uint32_t i = 0; i < m && at + 12 <= c.length; ++i, at += 12)
        line("function " + f.TextAt(*f.U32(p + at)).value_or("?") + " ; " + u32(at + 4) + " uses");
    }
  }

  for (size_t i = 0; i < info.code.size(); ++i) {
    const CodeRecordInfo& r = info.code[i];
    line("");
    bool shared = false;
    // A record counts as shared only if another one starts at 0 in the same block and so prints it
    // as an .entry line. Without such an owner it gets a section of its own, so its code is not
    // lost.
    if (r.start != 0)
      for (const CodeRecordInfo& o : info.code) shared = shared || (o.start == 0 && o.codeOffset == r.codeOffset);
    std::snprintf(buf, sizeof buf, "; code index %zu, record at %u, %u bytes of code at %u, start %u", i, r.recordOffset,
                  r.length, r.codeOffset, r.start);
    if (shared) {
      line(std::string(buf) + "; shares the block of another entry (its .entry line)");
      continue;
    }
    line("[code " + r.name + "]");
    line(buf);
    out += DisassembleRecord(file, info, i);
  }
  for (const std::string& e : info.errors) line("; problem: " + e);
  return out;
}

}  // namespace gamepack
