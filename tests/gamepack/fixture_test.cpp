// A game file written byte by byte from the layout tables, compared with
// what gamepack builds from the equivalent source: the old header (version
// 9: room order at +100, no display name), the old OPTN layout, the old code
// form (records holding their bytecode, 12-byte VARI and FUNC records with
// 29-bit chains) and the STRG pool.
#include <gtest/gtest.h>

#include "gamepack/source.h"

namespace gamepack {
namespace {

const char kSource[] = R"(
[header]
bytecode 9
name "G"
config none
project "P"
game_id 7
window 100 50
rooms 3

[options]
layout old
errors_fatal on

[code c]
    push.v global.s
    call.i f 0

[chunks]
order GEN8 OPTN CODE VARI FUNC STRG
)";

struct Hand {
  Bytes b;
  void U32(uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i))); }
  void Tag(const char* t, uint32_t length) { b.insert(b.end(), t, t + 4); U32(length); }
  void Entry(char c) {  // STRG entry: length 1, the byte, NUL, padding to 4
    U32(1);
    b.push_back(uint8_t(c));
    b.insert(b.end(), {0, 0, 0});
  }
};

TEST(Fixture, OldFormGameMatchesTheHandWrittenBytes) {
  Hand h;
  h.b.insert(h.b.end(), {'F', 'O', 'R', 'M'});
  h.U32(428 - 8);
  // Texts: "G" at 392, "P" at 400, "c" at 408, "s" at 416, "f" at 424.
  h.Tag("GEN8", 108);                      // payload at 16
  h.b.insert(h.b.end(), {1, 9, 0, 0});     // debugger byte (off by default), bytecode version 9
  h.U32(392);                              // +4 game name
  h.U32(0);                                // +8 configuration name: none
  h.U32(100000);                           // +12 last instance id
  h.U32(10000000);                         // +16 last tile id
  h.U32(7);                                // +20 game id
  for (int i = 0; i < 4; ++i) h.U32(0);    // +24 game identifier
  h.U32(400);                              // +40 project name
  h.U32(2);                                // +44 major version
  for (int i = 0; i < 3; ++i) h.U32(0);    // +48 not read
  h.U32(100);                              // +60 window width
  h.U32(50);                               // +64 window height
  h.U32(0);                                // +68 flags
  for (int i = 0; i < 7; ++i) h.U32(0);    // +72 reserved
  h.U32(1);                                // +100 room order count (V 8 or 9)
  h.U32(3);
  h.Tag("OPTN", 144);                      // payload at 132, one word per option
  const uint32_t slots[35] = {0, 0, 0, 0, 1, 100, 0, 0, 0xFFFFFF, 0,     // 0 .. 36
                              0, 0, 0, 0, 0, 1, 1, 1, 1, 1,              // 40 .. 76
                              1, 0, 0, 1, 0, 0, 0, 0, 1, 1,              // 80 .. 116
                              0, 0, 1, 0, 0};                            // 120 .. 136
  for (uint32_t s : slots) h.U32(s);
  h.U32(0);                                // +140 named constant count
  h.Tag("CODE", 32);                       // payload at 284
  h.U32(1);
  h.U32(292);                              // the record
  h.U32(408);                              // name "c"
  h.U32(16);                               // bytecode length; the code follows at 300
  h.U32(0xC005FFFB);                       // push.v, designator global (-5)
  h.U32(0xA0000000);                       // no index, designator in the word, chain end
  h.U32(0xDA020000);                       // old call opcode, .i, 0 arguments
  h.U32(0);
  h.Tag("VARI", 12);                       // payload at 324
  h.U32(416);                              // "s", 1 occurrence at 300
  h.U32(1);
  h.U32(300);
  h.Tag("FUNC", 12);                       // payload at 344
  h.U32(424);                              // "f", 1 occurrence at 308
  h.U32(1);
  h.U32(308);
  h.Tag("STRG", 64);                       // payload at 364
  h.U32(5);
  for (uint32_t off : {388u, 396u, 404u, 412u, 420u}) h.U32(off);
  for (char c : {'G', 'P', 'c', 's', 'f'}) h.Entry(c);
  ASSERT_EQ(h.b.size(), 428u);

  EXPECT_EQ(BuildFromSource(kSource, "fixture.gsrc").data, h.b);
}

}  // namespace
}  // namespace gamepack
