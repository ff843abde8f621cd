// The value kinds on the interpreter's stack, followed through straight-line
// code while assembling, to refuse the mistakes the interpreter would only
// meet at run time: a call argument that is not a value (.v) entry, and a
// conditional branch on something other than a bool (.b).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gamepack {

class StackKinds {
 public:
  // Checks one instruction by its mnemonic (without type suffixes), its
  // first word and, for a call, the function's name; then applies what it
  // does to the stack. Throws Error with the fix on a mistake.
  void Apply(const std::string& mnemonic, uint32_t word, const std::string& function);
  // A label: code can arrive here from elsewhere, so nothing is known.
  void Forget() { known_.clear(); }

 private:
  void Push(int kind) { known_.push_back(kind); }
  int Pop();  // -1 when not known
  std::vector<int> known_;  // the top of the stack is the back; below it unknown
};

}  // namespace gamepack
