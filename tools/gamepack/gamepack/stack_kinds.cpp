#include "gamepack/stack_kinds.h"

#include "gamepack/bytes.h"
#include "gamepack/instruction.h"

#include <cstdint>

namespace gamepack {

namespace {

constexpr int kBool = 4;
constexpr int kValue = 5;

std::string KindName(int kind) {
  switch (kind) {
    case 0: return "a double";
    case 1: return "a float";
    case 2: return "an int";
    case 3: return "a long";
    case 4: return "a bool";
    case 6: return "a string";
    default: return "a ." + TypeName(kind) + " entry";
  }
}

}  // namespace

int StackKinds::Pop() {
  if (known_.empty()) return -1;
  int kind = known_.back();
  known_.pop_back();
  return kind;
}

void StackKinds::Apply(const std::string& mnemonic, uint32_t word, const std::string& function) {
  const int t1 = int(word >> 16) & 0xF;
  const int t2 = int(word >> 20) & 0xF;
  // Only kinds that are plainly not a value count: d f i l b s.
  auto plain = [](int kind) { return kind <= 4 || kind == 6 || kind == kValue ? kind : -1; };
  if (mnemonic == "push" || mnemonic == "push_l" || mnemonic == "push_g" || mnemonic == "push_b") {
    Push(plain(t1));
  } else if (mnemonic == "conv") {
    Pop();
    Push(plain(t2));
  } else if (mnemonic == "call") {
    const int count = int(word & 0xFFFF);
    const std::string name = function.empty() ? "the call" : "call " + function;
    for (int i = 0; i < count; ++i) {
      int kind = Pop();
      if (kind >= 0 && kind != kValue)
        throw Error(name + " takes " + std::to_string(count) + (count == 1 ? " argument" : " arguments") +
                    "; the stack holds " + KindName(kind) + ", not a value: add conv." + TypeName(kind) + ".v");
    }
    // The function-object form also pops the function and its self.
    if (function.empty()) Forget();
    Push(kValue);
  } else if (mnemonic == "bt" || mnemonic == "bf") {
    int kind = Pop();
    if (kind >= 0 && kind != kBool)
      throw Error(mnemonic + " needs a bool on the stack; it holds " + KindName(kind) + ": add conv." +
                  TypeName(kind) + ".b");
  } else {
    // Anything else is not followed: what it leaves is unknown.
    Forget();
  }
}

}  // namespace gamepack
