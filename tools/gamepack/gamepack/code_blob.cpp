/*
 * Assembles one piece of code and packs the result into a single self-contained byte blob. The
 * order is fixed: name, code, variable uses, function uses, string texts, then the offsets of
 * string operands. Each list is preceded by its count, so a reader can walk the blob from front to
 * back.
 */
#include "gamepack/code_blob.h"

#include <map>
#include <vector>

#include "gamepack/assembler.h"
#include "gamepack/form_writer.h"
#include "gamepack/instruction.h"

namespace gamepack {

namespace {

// The length includes the closing zero byte: "ab" is written as 3, 'a', 'b', 0.
void putText(ByteWriter& w, std::string_view text) {
  w.U32(uint32_t(text.size() + 1));
  w.Text(text);
  w.U8(0);
}

uint32_t scopeOf(VarScope scope) {
  switch (scope) {
    case VarScope::kGlobal: return 0;
    case VarScope::kLocal: return 2;
    case VarScope::kBuiltin: return 3;
    // Instance variables and script object properties both become 1.
    default: return 1;
  }
}

// Offsets of the operands of every push.s (push, first type 6).
std::vector<uint32_t> stringOperands(const Bytes& code) {
  std::vector<uint32_t> out;
  for (size_t at = 0; at + 4 <= code.size();) {
    const uint32_t word = ByteWriter::LoadU32(code, at);
    if ((word >> 24) == 0xC0 && ((word >> 16) & 0xF) == 6) out.push_back(uint32_t(at + 4));
    // Stepping by whole instructions keeps an operand that happens to look like a push.s word from
    // being matched.
    at += size_t(InstructionLength(word));
  }
  return out;
}

}  // namespace

Bytes BuildCodeBlob(std::string_view name, std::string_view text) {
  StringPool strings;
  AsmOptions options;
  options.strings = &strings;
  options.fileName = std::string(name);
  options.checkStackKinds = false;
  const AssembledCode code = Assemble(text, options);

  ByteWriter w;
  putText(w, name);
  w.U32(uint32_t(code.bytes.size()));
  w.Append(code.bytes);

  // Grouped by name, in order of first use.
  std::vector<std::string> varOrder;
  // The map sorts by name, so varOrder keeps the order of first use. The pointers stay valid
  // because code.vars is not changed afterwards.
  std::map<std::string, std::vector<const VarUse*>> vars;
  for (const VarUse& v : code.vars) {
    if (vars[v.name].empty()) varOrder.push_back(v.name);
    vars[v.name].push_back(&v);
  }
  w.U32(uint32_t(varOrder.size()));
  for (const std::string& n : varOrder) {
    putText(w, n);
    w.U32(uint32_t(vars[n].size()));
    for (const VarUse* v : vars[n]) {
      // The scope is stored per use, since one name may occur in several scopes and still forms a
      // single group.
      w.U32(scopeOf(v->scope));
      w.U32(v->offset);
    }
  }
  std::vector<std::string> funcOrder;
  std::map<std::string, std::vector<uint32_t>> funcs;
  for (const FuncUse& f : code.funcs) {
    if (funcs[f.name].empty()) funcOrder.push_back(f.name);
    funcs[f.name].push_back(f.offset);
  }
  w.U32(uint32_t(funcOrder.size()));
  for (const std::string& n : funcOrder) {
    putText(w, n);
    w.U32(uint32_t(funcs[n].size()));
    for (uint32_t offset : funcs[n]) w.U32(offset);
  }
  w.U32(uint32_t(strings.Count()));
  for (const std::string& s : strings.Texts()) putText(w, s);
  // These offsets point at the operand, 4 bytes past the instruction word, unlike the variable and
  // function offsets above.
  const std::vector<uint32_t> markers = stringOperands(code.bytes);
  w.U32(uint32_t(markers.size()));
  for (uint32_t offset : markers) w.U32(offset);
  return w.Data();
}

}  // namespace gamepack
