// Driving the value instruction handlers directly: typed entries pushed on a
// stack of our own, the handler run on them, and the result entry rendered
// as a short text ("d:7.5", "v:int32 11", "s:'abc'") for the tables.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vm/code.h"
#include "vm/interpreter.h"
#include "vm/rvalue.h"
#include "vm_test_support.h"

struct Entry {
  uint32_t type;
  std::vector<uint8_t> bytes;
};

Entry D(double v);
Entry F(float v);
Entry I(int32_t v);
Entry L(int64_t v);
Entry B(int32_t v);
Entry S(const char* text);  // null: no record
Entry VReal(double v);
Entry VInt(int32_t v);
Entry VLong(int64_t v);
Entry VBool(double v);
Entry VStr(const char* text);
Entry VUndef();
Entry VUnset();
Entry VArray();  // a one-element array holding 1
Entry VPtr();
Entry VKind(uint32_t kindWord);  // a number payload under any kind word
Entry None(uint32_t type);      // a type that takes no room

// A 64 KB value stack with a frame over it.
class OpsStack {
 public:
  OpsStack();
  ~OpsStack();
  // Pushes the entries in order (the last one ends on top).
  void Push(const std::vector<Entry>& entries);
  uint8_t* Top() const { return m_sp; }
  void Reset() { m_sp = m_base; }
  uint8_t* Base() const { return m_base; }
  VMFrame* Frame() { return &m_frame; }
  // Runs a handler on the pushed entries; returns the new stack pointer.
  uint8_t* Run(VMHandler handler, uint32_t word);
  // Renders the entry of `type` at p and releases what it references.
  static std::string Describe(uint32_t type, uint8_t* p);
  // Releases every entry between p and the base given their types, top first.
  void Drop(uint8_t* p, const std::vector<uint32_t>& types);

 private:
  uint8_t* m_block;
  uint8_t* m_base;
  uint8_t* m_sp;
  CCode m_entry{-1, false};  // the frame's code entry: a name, no bytecode
  VMFrame m_frame{};
};

uint32_t OpsWord(uint32_t leftType, uint32_t rightType, uint32_t low = 0);

// Installs stand-ins for the script operator services (numbers by the
// script conversion rules, no objects); their thrown errors go to `thrown`
// as "ReferenceError: ..." and "TypeError: ..." lines.
void InstallStandInScriptServices(tagIConsole* thrown);
