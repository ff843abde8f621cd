// Reading built files back: a bounds-checked view of a game data file and
// the text that `gamepack dump` prints (chunks, header, options, strings,
// scripts, variables, functions and the disassembly of every code entry).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gamepack/assembler.h"
#include "gamepack/bytes.h"
#include "gamepack/form_writer.h"

namespace gamepack {

// A game file with checked reads; nothing here trusts the file.
class FileView {
 public:
  explicit FileView(const Bytes& data) : data_(data) {}
  size_t Size() const { return data_.size(); }
  const uint8_t* At(size_t off) const { return data_.data() + off; }
  std::optional<uint32_t> U32(uint64_t off) const {
    if (off + 4 > data_.size()) return std::nullopt;
    return LoadU32(data_.data() + off);
  }
  std::optional<uint16_t> U16(uint64_t off) const {
    if (off + 2 > data_.size()) return std::nullopt;
    return uint16_t(data_[off] | data_[off + 1] << 8);
  }
  // The NUL-terminated text at off; none for offset 0 or a bad offset.
  std::optional<std::string> TextAt(uint32_t off) const;

 private:
  const Bytes& data_;
};

// One code record as read from CODE (and FUNC's locals lists).
struct CodeRecordInfo {
  std::string name;
  uint32_t recordOffset = 0;
  uint32_t codeOffset = 0;     // file offset of the bytecode block
  uint32_t length = 0;
  uint32_t localCount = 0, args = 0, flags = 0, start = 0;
  std::vector<std::string> locals;
};

// Everything the dump decodes; public so tests can look at the parts.
struct GameFileInfo {
  std::vector<ChunkInfo> chunks;
  std::string problem;               // container problem, empty when sound
  int bytecodeVersion = 15;          // from the header, 15 when absent
  CodeForm form = CodeForm::kNew;
  std::vector<std::string> strings;  // STRG texts by index
  std::vector<CodeRecordInfo> code;
  std::map<uint32_t, std::string> varAt;   // file offset of the word -> name
  std::map<uint32_t, std::string> funcAt;
  std::vector<std::string> errors;   // problems found while reading chunks
};

GameFileInfo ReadGameFile(const Bytes& file);
// The disassembly of code record i in the assembler's syntax.
std::string DisassembleRecord(const Bytes& file, const GameFileInfo& info, size_t i);
std::string DumpGameFile(const Bytes& file);

}  // namespace gamepack
