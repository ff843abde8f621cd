// Random instruction sequences assembled into one code entry: whatever the
// verifier accepts is run, and no sanitizer report may fire on it. Branches
// only go forward and with-blocks run over self, so every accepted program
// ends on its own.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/console.h"
#include "base/mem_alloc.h"
#include "vm/code.h"
#include "vm/error.h"
#include "vm/interpreter.h"

namespace {

class NullConsole final : public tagIConsole {
 public:
  void Output(const char*, ...) override {}
};
NullConsole s_null;

struct Reader {
  const uint8_t* data;
  size_t size, at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
};

void put(std::vector<uint8_t>* code, uint32_t word) {
  const size_t n = code->size();
  code->resize(n + 4);
  std::memcpy(code->data() + n, &word, 4);
}

// One instruction from the next input bytes.
void assembleOne(Reader* r, std::vector<uint8_t>* code) {
  static const uint32_t kNumberTypes[] = {0, 1, 2, 3, 4, 15};
  const uint8_t pick = r->Byte();
  const uint32_t t1 = r->Byte() % 7, t2 = r->Byte() % 7;
  const uint32_t types = (t2 << 20) | (t1 << 16);
  switch (pick % 16) {
    case 0: {  // push of a number
      const uint32_t t = kNumberTypes[r->Byte() % 6];
      put(code, 0xC0000000u | (t << 16) | (t == 15 ? r->Byte() : 0));
      if (t == 0 || t == 3) {
        put(code, uint32_t(r->Byte()) << 8);
        put(code, t == 0 ? 0x3FF00000u : 0);
      } else if (t != 15) {
        put(code, r->Byte());
      }
      return;
    }
    case 1:
      put(code, 0x84000000u | r->Byte());  // push.i
      return;
    case 2:
      put(code, 0x9E000000u | (t1 << 16));  // popz
      return;
    case 3:
      put(code, 0x86000000u | (t1 << 16) | (r->Byte() & 0x83));  // dup copy or pick
      return;
    case 4:
      put(code, 0x07000000u | types);  // conv
      return;
    case 5:
    case 6:
      put(code, (uint32_t(0x08 + r->Byte() % 13) << 24) | types);  // the operators
      return;
    case 7:
      put(code, 0x15000000u | types | (uint32_t(1 + r->Byte() % 6) << 8));  // set
      return;
    case 8:
      put(code, (uint32_t(0xB6 + r->Byte() % 3) << 24) | (1 + r->Byte() % 8));  // b, bt, bf forward
      return;
    case 9:
      put(code, 0x84000000u | 0xFFFF);  // push.i -1 (self), then pushenv forward
      put(code, 0xBA000000u | (1 + r->Byte() % 8));
      return;
    case 10:
      put(code, 0xBB000000u | ((r->Byte() & 1) ? 0xF00000u : 0x7FFFFFu));  // popenv leave or back one
      return;
    case 11:
      put(code, 0x45000000u | 0x0F0000u | (t2 << 20) | (uint32_t(r->Byte() % 5) << 8) | (r->Byte() % 5));
      return;
    case 12:
      put(code, 0xFF00FFFFu);  // chkindex
      return;
    case 13:
      put(code, (r->Byte() & 1) ? 0x9D000000u : 0x9C050000u);  // exit, ret.v
      return;
    case 14:
      put(code, 0x86000000u | 0x050000u | (uint32_t(1 + r->Byte() % 3) << 8) | (r->Byte() & 0x33));  // swap
      return;
    default: {
      // Any opcode at all, but a jump only as the cases above make it (a
      // random offset may point backwards, and the loop never ends).
      const uint32_t opcode = r->Byte();
      const uint32_t dispatch = opcode & 0x1F;
      const bool jumps = (dispatch >= 22 && dispatch <= 24) || dispatch == 26 || dispatch == 27;
      put(code, jumps ? 0x9D000000u : (opcode << 24 | types));
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_OutputConsole = &s_null;
  g_SecondOutputConsole = &s_null;
  g_StartupConsole = &s_null;
  VM_InstallHandlers();
  // Errors end the running code instead of the process.
  g_ErrorSettings.watchEvaluating = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  Reader r{data, size};
  std::vector<uint8_t> code;
  while (r.at < r.size) assembleOne(&r, &code);
  if (code.empty()) return 0;
  auto* bytes = static_cast<uint8_t*>(MemAlloc(uint32_t(code.size()), __FILE__, __LINE__, false));
  std::memcpy(bytes, code.data(), code.size());
  CCode entry(-1, false);
  entry.m_code = new VMBuffer(bytes, int32_t(code.size()), 0, 0, true);
  VM_Prepare(entry.m_code);
  // No result slot: after an error ended the code, whatever it left on top
  // would be taken as the result (the proof covers only code that ends).
  if (entry.m_code->m_refusal == nullptr) VM_ExecuteCode(&entry, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0);
  g_ErrorState.runtimeError = false;
  return 0;
}
