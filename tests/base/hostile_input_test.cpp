// Random and damaged bytes through the readers of outside data: under the
// sanitizers any read past a block, wild length or leak fails the test.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/ini_file.h"
#include "base/mem_alloc.h"

namespace {

// The fixed seed makes a failure repeatable. Whatever keys the parser accepts must read back
// through ReadString with the value stored in the list; the second parse only has to survive the
// written text.
TEST(HostileInput, IniParserSurvivesRandomText) {
  std::mt19937 rng(77);
  const char kAlphabet[] = "[]=\"';#\r\n \tab1\xEF\xBB\xBF";
  for (int run = 0; run < 400; ++run) {
    std::string text;
    const size_t length = rng() % 300;
    // The minus one leaves out the literal's closing zero, which would otherwise cut the text
    // short for ParseText.
    for (size_t i = 0; i < length; ++i) text += kAlphabet[rng() % (sizeof(kAlphabet) - 1)];
    IniFile ini(nullptr, false);
    ini.ParseText(text.c_str());
    for (IniSection* s = ini.sections; s != nullptr; s = s->next)
      for (IniKey* k = s->keys; k != nullptr; k = k->next) ASSERT_STREQ(ini.ReadString(s->name, k->key, nullptr), k->value);
    char* written = ini.Write();
    IniFile again(nullptr, false);
    again.ParseText(written);
    MemFree(written);
  }
}

TEST(HostileInput, ByteStreamReadersSurviveRandomRecords) {
  std::mt19937 rng(99);
  for (int run = 0; run < 400; ++run) {
    std::vector<uint8_t> bytes(rng() % 64);
    // At least a quarter of the bytes become 0xFF, so length fields often claim far more data than
    // the 63 bytes a block can hold.
    for (auto& b : bytes) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0xFF : rng());
    ByteStream s(0);
    // The vector owns the block, so the stream is marked as borrowing it.
    s.borrowed = true;
    s.InitOverMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
    for (int step = 0; step < 12 && s.GetPosition() <= s.GetSize(); ++step) {
      switch (rng() % 6) {
        case 0: {
          char* text = nullptr;
          s.ReadString(&text);
          MemFree(text);
          break;
        }
        case 1: {
          ByteStream* inner = s.ReadStream();
          inner->Delete();
          break;
        }
        case 2: {
          // Random bytes seldom decompress, so a null result is an accepted outcome here.
          ByteStream* inflated = s.ZDecompressStream();
          if (inflated != nullptr) inflated->Delete();
          break;
        }
        case 3: {
          ByteStream view(0);
          view.CopyFrom(&s, rng(), true);
          view.ReadInt64();
          break;
        }
        case 4: s.ReadReal(); break;
        default: s.Seek(static_cast<int32_t>(rng() % 16) - 8, 1); break;
      }
    }
  }
}

}  // namespace
