// Shader programs on GLSL: the uniform write rules on the shadow, sampler and
// uniform lookups with their prefixed forms, input layouts per vertex format,
// the blob checks, and uniform values surviving a device loss.
#include <cstring>
#include <string>
#include <vector>

#include "base/console.h"
#include "render/device.h"
#include "render/draw_services.h"
#include "render/shader_program.h"
#include "render/texture.h"
#include "render/vertex_batch.h"
#include "render/vertex_format.h"
#include "render_fixture.h"
#include "../support/capture_console.h"

namespace {

// The position goes out unchanged with w = 1, so no matrix affects where these programs draw. The
// colour input is declared but not read, which is why the tests can tell a uniform's colour from
// the vertex colour.
const char* const kVertex = R"(#version 330 core
in vec3 in_Position;
in vec4 in_Colour;
in vec2 in_TexCoord;
out vec2 v_TexCoord;
void main() {
  gl_Position = vec4(in_Position, 1.0);
  v_TexCoord = in_TexCoord;
}
)";

// Every uniform is used (u_pick is 0 unless set) so that none is optimised
// away; u_pairs is followed by u_after in the shadow.
const char* const kFragment = R"(#version 330 core
uniform vec4 u_colour;
uniform vec2 u_pairs[8];
uniform vec4 u_after;
uniform ivec2 u_ints;
uniform vec4 _light;
uniform int u_pick;
uniform sampler2D bv_BaseTexture;
uniform sampler2D sampler__second;
in vec2 v_TexCoord;
out vec4 o_Colour;
void main() {
  vec4 extra = vec4(u_pairs[0], u_pairs[7]) + u_after + vec4(u_ints, 0, 0) + _light +
               texture(bv_BaseTexture, v_TexCoord) + texture(sampler__second, v_TexCoord);
  o_Colour = u_pick == 1 ? extra : u_colour;
}
)";

class ShaderProgramTest : public RenderTest {
 protected:
  // The console is redirected after the base set-up, so anything that step sends to the second
  // console stays out of m_errors, which the tests compare with exact text.
  void SetUp() override {
    RenderTest::SetUp();
    m_savedErrors = g_SecondOutputConsole;
    g_SecondOutputConsole = &m_errors;
  }
  void TearDown() override {
    // Queued vertices have to be drawn while their program still exists, so the flush comes before
    // the programs are freed.
    FlushBatch();
    ShaderProgram_FreeAll();
    // A read-back waits for the GL work that still names the deleted programs.
    (void)ScreenPixel(0, 0);
    RenderTest::TearDown();
    // m_errors is a member and dies with the fixture, so the global must stop pointing at it here;
    // until then, messages from the tear-down still have a live target.
    g_SecondOutputConsole = m_savedErrors;
  }

  // The test program, made current; its index.
  int Make(const char* vertex = kVertex, const char* fragment = kFragment, bool textured = true) {
    const int program = ShaderProgram_Create(TestProgramSource(vertex, fragment, textured), 0);
    // A function that returns a value cannot use an ASSERT macro, so a failed creation is reported
    // with the console text and the test runs on with a negative index.
    EXPECT_GE(program, 0) << Console();
    // The third argument is the kind that decides how matrices are stored: 1, used here,
    // transposes them, while the matrix test switches to 2 to have them copied.
    ShaderProgram_SetCurrent(true, program, 1, -1, 0);
    return program;
  }

  // Reads the shadow bytes as raw floats, so no draw is needed first and the register padding is
  // included: a vec2[8] gives 30 floats, not 16. Integer uniforms would come out as bit patterns,
  // so their test copies the bytes itself.
  std::vector<float> Floats(int program, const char* name) {
    const std::vector<uint8_t> bytes = ShaderProgram_UniformBytes(program, ShaderProgram_FindUniform(program, name));
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
  }

  CaptureConsole m_errors;
  tagIConsole* m_savedErrors = nullptr;
};

TEST_F(ShaderProgramTest, LookupsTakeThePlainAndThePrefixedNames) {
  const int p = Make();
  EXPECT_GE(ShaderProgram_FindUniform(p, "light"), 0);
  // Only _light is declared in the shader, so the plain name must reach the same index through the
  // prefixed form.
  EXPECT_EQ(ShaderProgram_FindUniform(p, "light"), ShaderProgram_FindUniform(p, "_light"));
  EXPECT_EQ(ShaderProgram_FindUniform(p, "missing"), -1);
  EXPECT_EQ(ShaderProgram_FindUniform(p + 1, "u_colour"), -1);
  // Samplers take the texture units in the order they are declared.
  EXPECT_EQ(ShaderProgram_FindSampler(p, "bv_BaseTexture"), 0);
  // This one is declared as sampler__second and found without its prefix. The next line shows that
  // the case of the name counts.
  EXPECT_EQ(ShaderProgram_FindSampler(p, "second"), 1);
  EXPECT_EQ(ShaderProgram_FindSampler(p, "Second"), -1);
  EXPECT_EQ(ShaderProgram_FindSampler(-1, "second"), -1);
}

TEST_F(ShaderProgramTest, WritesFollowTheRegisterRulesAndClipAtTheUniformsEnd) {
  const int p = Make();
  const int colour = ShaderProgram_FindUniform(p, "u_colour");
  const int pairs = ShaderProgram_FindUniform(p, "u_pairs");
  const int after = ShaderProgram_FindUniform(p, "u_after");
  const double five[4] = {5, 5, 5, 5};
  // u_after follows u_pairs in the shadow and so serves as a guard: a write running past the end
  // of u_pairs would change these fives.
  ASSERT_TRUE(ShaderProgram_SetUniformFloats(after, 4, five));

  // Three floats into a vec4 write 12 bytes; eight write only its 16.
  const float nine[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  const double three[4] = {1, 2, 3, 0};
  ASSERT_TRUE(ShaderProgram_SetUniformFloats(colour, 3, three));
  EXPECT_EQ(Floats(p, "u_colour"), (std::vector<float>{1, 2, 3, 0}));
  ASSERT_TRUE(ShaderProgram_SetUniformFloatArray(colour, 8, nine));
  EXPECT_EQ(Floats(p, "u_colour"), (std::vector<float>{9, 9, 9, 9}));

  // A vec2[8] takes 8 pairs, each in its own 16-byte register.
  std::vector<float> values(18);
  // Value i + 1 at index i makes pair i hold 2i + 1 and 2i + 2, so a misplaced pair can be
  // recognised by its numbers.
  for (size_t i = 0; i < values.size(); ++i) values[i] = float(i + 1);
  ASSERT_TRUE(ShaderProgram_SetUniformFloatArray(pairs, 16, values.data()));
  std::vector<float> got = Floats(p, "u_pairs");
  ASSERT_EQ(got.size(), 30u);  // 7 registers and one pair
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    // A register is four floats wide, so pair i starts at float 4i: pair 7 is at 28 and 29 and
    // holds 15 and 16.
    EXPECT_EQ(got[size_t(4 * i)], float(2 * i + 1));
    EXPECT_EQ(got[size_t(4 * i + 1)], float(2 * i + 2));
  }
  // 17 floats: the odd one left after 8 pairs lies past the uniform and is
  // clipped rather than written over u_after.
  for (float& v : values) v = -v;
  ASSERT_TRUE(ShaderProgram_SetUniformFloatArray(pairs, 17, values.data()));
  // The values were negated to tell this write from the previous one; float 28 is the first of
  // pair 7 and comes from values[14], which is now -15.
  EXPECT_EQ(Floats(p, "u_pairs")[28], -15.0f);
  EXPECT_EQ(Floats(p, "u_after"), (std::vector<float>{5, 5, 5, 5}));
  EXPECT_EQ(m_errors.lines, "");

  // Nine pairs and a lone float are refused with their messages.
  const std::vector<float> before = Floats(p, "u_pairs");
  // A refused amount of data still returns true; the refusal shows only in the message and in the
  // unchanged values. False is kept for a bad index or no current program, as the integer test
  // checks.
  ASSERT_TRUE(ShaderProgram_SetUniformFloatArray(pairs, 18, values.data()));
  EXPECT_EQ(m_errors.lines, "Trying to set too much data for shader uniform u_pairs...\n");
  m_errors.lines.clear();
  ASSERT_TRUE(ShaderProgram_SetUniformFloatArray(pairs, 1, values.data()));
  EXPECT_EQ(m_errors.lines, "Trying to set too little data for shader uniform u_pairs...\n");
  EXPECT_EQ(Floats(p, "u_pairs"), before);
}

TEST_F(ShaderProgramTest, IntegerWritesTruncateAndBadIndexesAreRefused) {
  const int p = Make();
  const int ints = ShaderProgram_FindUniform(p, "u_ints");
  const double values[4] = {2.9, -2.9, 7, 7};
  // Truncation goes towards zero, so -2.9 becomes -2 where rounding down would give -3. The count
  // of 2 leaves the sevens unread.
  ASSERT_TRUE(ShaderProgram_SetUniformInts(ints, 2, values));
  const std::vector<uint8_t> bytes = ShaderProgram_UniformBytes(p, ints);
  int32_t got[2];
  ASSERT_EQ(bytes.size(), 8u);
  std::memcpy(got, bytes.data(), 8);
  EXPECT_EQ(got[0], 2);
  EXPECT_EQ(got[1], -2);
  EXPECT_FALSE(ShaderProgram_SetUniformInts(-1, 1, values));
  EXPECT_FALSE(ShaderProgram_SetUniformFloats(1000, 1, values));
  ShaderProgram_SetCurrent(false, -1, 1, -1, 0);
  // The index was valid a moment ago; the write is refused because no program is current any more.
  EXPECT_FALSE(ShaderProgram_SetUniformFloats(ints, 1, values));
}

TEST_F(ShaderProgramTest, KindOneMatricesAreWrittenTransposed) {
  // The shader reads from both matrices so that the array keeps its two elements and the shadow
  // holds all 32 floats.
  const char* fragment = R"(#version 330 core
uniform mat4 u_m[2];
out vec4 o_Colour;
void main() { o_Colour = u_m[0][0] + u_m[1][3]; }
)";
  const int p = Make(kVertex, fragment);
  float m[32];
  for (int i = 0; i < 32; ++i) m[i] = float(i);
  ASSERT_TRUE(ShaderProgram_SetUniformMatrices(ShaderProgram_FindUniform(p, "u_m"), 2, m));
  const std::vector<float> got = Floats(p, "u_m");
  ASSERT_EQ(got.size(), 32u);
  // Each input equals its own index, so a wrong place shows at once. For k = 1, r = 2, c = 3,
  // float 27 of the shadow must be m[30].
  for (int k = 0; k < 2; ++k)
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(got[size_t(16 * k + 4 * r + c)], m[16 * k + 4 * c + r]);
  // Another kind copies the matrices as they are.
  ShaderProgram_SetCurrent(true, p, 2, -1, 0);
  ASSERT_TRUE(ShaderProgram_SetUniformMatrices(ShaderProgram_FindUniform(p, "u_m"), 2, m));
  EXPECT_EQ(Floats(p, "u_m"), std::vector<float>(m, m + 32));
}

TEST_F(ShaderProgramTest, TheUniformColourIsDrawnAndSurvivesADeviceLoss) {
  const int p = Make();
  const double colour[4] = {0.2, 0.4, 0.6, 1.0};
  ASSERT_TRUE(ShaderProgram_SetUniformFloats(ShaderProgram_FindUniform(p, "u_colour"), 4, colour));
  Quad(nullptr, 0, 0, 32, 32, 0xFFFFFFFF);
  FlushBatch();
  // Red is the lowest byte: 0.2, 0.4 and 0.6 of 255 are 0x33, 0x66 and 0x99, which gives
  // 0xFF996633. The quad's white vertices play no part.
  EXPECT_TRUE(ColourNear(0xFF996633, ScreenPixel(8, 8), 1)) << Console();
  EXPECT_EQ(ScreenPixel(40, 40), 0xFF000000u);

  GR_D3D_EndFrame();
  // The program is not made again and the uniform is not set again after this, so the second
  // matching pixel must come from values kept across the loss.
  GR_D3D_OnDeviceLost();
  GR_D3D_BeginFrame();
  GR_D3D_SetViewportScissor(0, 0, kSize, kSize);
  GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
  // The target is checked to be black before the second draw, so the colour read afterwards cannot
  // be left over from the first.
  EXPECT_EQ(ScreenPixel(8, 8), 0xFF000000u);
  Quad(nullptr, 0, 0, 32, 32, 0xFFFFFFFF);
  FlushBatch();
  EXPECT_TRUE(ColourNear(0xFF996633, ScreenPixel(8, 8), 1)) << Console();
}

TEST_F(ShaderProgramTest, OneLayoutPerVertexFormatAndAMismatchIsReportedOnce) {
  const int p = Make();
  Quad(nullptr, 0, 0, 8, 8, 0xFFFFFFFF);
  FlushBatch();
  EXPECT_EQ(ShaderProgram_LayoutCount(p), 1);
  // A custom format with the same three usages makes a second layout.
  VertexFormat_BuiltinBegin(0);
  VertexFormat_BuiltinAdd(VFA_POSITION_3D);
  VertexFormat_BuiltinAdd(VFA_COLOUR);
  VertexFormat_BuiltinAdd(VFA_TEXTCOORD);
  const uint32_t custom = uint32_t(VertexFormat_BuiltinEnd());
  auto* v = static_cast<float*>(AllocVerts(PR_TRIANGLELIST, nullptr, custom, 3));
  // A vertex is 12 bytes of position, 4 of colour and 8 of texture coordinate. With all of them
  // zero the triangle has no area; the draw matters only for the layout it needs.
  std::memset(v, 0, 3 * 24);
  FlushBatch();
  // Going back to the first format must find its existing layout, so the count stays at 2 rather
  // than reaching 3.
  Quad(nullptr, 0, 0, 8, 8, 0xFFFFFFFF);
  FlushBatch();
  EXPECT_EQ(ShaderProgram_LayoutCount(p), 2);
  EXPECT_EQ(Console().find("input layout"), std::string::npos) << Console();

  // Position and colour only, for a shader that reads texture coordinates.
  VertexFormat_BuiltinBegin(0);
  VertexFormat_BuiltinAdd(VFA_POSITION_3D);
  VertexFormat_BuiltinAdd(VFA_COLOUR);
  const uint32_t mismatched = uint32_t(VertexFormat_BuiltinEnd());
  for (int i = 0; i < 2; ++i) {
    std::memset(AllocVerts(PR_TRIANGLELIST, nullptr, mismatched, 3), 0, 3 * 16);
    FlushBatch();
  }
  const std::string text = Console();
  const std::string line =
      "Could not generate input layout (is there a mismatch between your shader and vertex format?)\n";
  ASSERT_NE(text.find(line), std::string::npos) << text;
  // The first and last match being the same means the layout message came once for two draws,
  // while the draw failure checked next must appear at least twice.
  EXPECT_EQ(text.find(line), text.rfind(line)) << text;
  EXPECT_NE(text.find("Draw failed due to invalid input layout\n"), text.rfind("Draw failed due to invalid input layout\n"));
  // The mismatched format counts as an entry too, although no usable layout came of it.
  EXPECT_EQ(ShaderProgram_LayoutCount(p), 3);
  VertexFormat_BuiltinDelete(custom);
  VertexFormat_BuiltinDelete(mismatched);
}

TEST_F(ShaderProgramTest, AFailingStageGivesItsCode) {
  ShaderProgramSource s;
  s.vertexText = "#version 330 core\nvoid main() { gl_Position = nope; }\n";
  s.fragmentText = kFragment;
  s.hasVertexText = s.hasFragmentText = true;
  EXPECT_EQ(ShaderProgram_Create(s, 0), -1);
  // With a valid vertex text the creation gets as far as the fragment stage, whose code is -2; a
  // missing fragment text gives the same code.
  s.vertexText = kVertex;
  s.fragmentText = "#version 330 core\nout vec4 o; void main() { o = nope; }\n";
  EXPECT_EQ(ShaderProgram_Create(s, 0), -2);
  s.hasFragmentText = false;
  EXPECT_EQ(ShaderProgram_Create(s, 0), -2);
  EXPECT_EQ(ShaderProgram_Count(), 0);
  EXPECT_NE(Console().find("Vertex shader did not compile"), std::string::npos);
}

// A blob with one constant buffer (16 bytes), one uniform, one sampler and
// one input, names after the tables.
std::vector<uint8_t> Blob() {
  // The header is 13 words, 52 bytes, so the first table starts at byte 52.
  std::vector<uint32_t> w(13, 0);
  auto at = [&](size_t i, uint32_t v) { w[i] = v; };
  at(1, 1), at(2, 1), at(3, 1), at(5, 1), at(6, 4);
  // Byte offsets from the start of the blob, each being the previous one plus its table's size: 52
  // + 20 = 72, + 32 = 104, + 12 = 116, + 20 = 136 for the bytecode, whose 4 bytes put the names at
  // 140. A change to a table's size moves all that follow.
  at(7, 52), at(8, 72), at(9, 104), at(11, 116), at(12, 136);
  std::vector<uint32_t> tables = {
      140, 0, 0, 0, 16,            // constant buffer "cb"
      143, 0, 4, 12, 3, 3, 1, 0,   // uniform "u" at 4, 12 bytes
      145, 2, 0,                   // sampler "s"
      147, 1, 0, 0, 0,             // input "TEXCOORD" 1
      0xDEADBEEF,                  // bytecode
  };
  w.insert(w.end(), tables.begin(), tables.end());
  std::vector<uint8_t> out(w.size() * 4);
  std::memcpy(out.data(), w.data(), out.size());
  const char names[] = "cb\0u\0s\0TEXCOORD";
  // sizeof counts the closing NUL, so the last name is terminated inside the blob, which ends at
  // 156 bytes.
  out.insert(out.end(), names, names + sizeof names);
  return out;
}

void Put(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

TEST(ShaderBlob, ParsesTheTablesAndRefusesWhatLeavesTheBlob) {
  std::vector<uint8_t> b = Blob();
  ShaderBlob blob;
  std::string error;
  ASSERT_TRUE(ShaderBlob_Parse(b.data(), b.size(), &blob, &error)) << error;
  ASSERT_EQ(blob.buffers.size(), 1u);
  EXPECT_EQ(blob.buffers[0].sizeBytes, 16u);
  ASSERT_EQ(blob.uniforms.size(), 1u);
  EXPECT_EQ(blob.uniforms[0].name, "u");
  EXPECT_EQ(blob.uniforms[0].offset, 4u);
  ASSERT_EQ(blob.samplers.size(), 1u);
  EXPECT_EQ(blob.samplers[0].slot, 2u);
  ASSERT_EQ(blob.inputs.size(), 1u);
  EXPECT_EQ(blob.inputs[0].name, "TEXCOORD");
  EXPECT_EQ(blob.inputs[0].index, 1u);
  EXPECT_EQ(blob.bytecode.size(), 4u);
  EXPECT_EQ(ShaderProgram_UsageOf(blob.inputs[0].name.c_str()), 4);
  // Names are matched without regard to case.
  EXPECT_EQ(ShaderProgram_UsageOf("binormal"), 9);
  EXPECT_EQ(ShaderProgram_UsageOf("DEPTH"), 4);  // never produced from a name
  EXPECT_STREQ(ShaderProgram_UsageName(14), "SAMPLE");

  struct Case {
    const char* name;
    size_t at;
    uint32_t value;
  };
  // Each case spoils one word of a valid blob. The input offset 0xFFFFFFF0 plus the table's 20
  // bytes would wrap to 4 in 32 bits and seem to fit; a uniform at 4 with 13 bytes ends at 17, one
  // past its 16-byte buffer.
  const Case kBad[] = {
      {"uniform count past the blob", 8, 1000},
      {"input table offset past the blob", 44, 0xFFFFFFF0},
      {"sampler table with offset 0", 36, 0},
      {"bytecode size past the blob", 24, 4096},
      {"name offset past the blob", 52, 5000},
      {"name without its NUL", 116, uint32_t(b.size() - 1)},
      {"uniform ending past its buffer", 84, 13},
  };
  for (const Case& c : kBad) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bad = b;
    Put(bad, c.at, c.value);
    // The name now starts at the last byte of the blob, so that byte must stop being a NUL for the
    // name to lack an end.
    if (std::string(c.name) == "name without its NUL") bad.back() = 'X';
    EXPECT_FALSE(ShaderBlob_Parse(bad.data(), bad.size(), &blob, &error));
    EXPECT_FALSE(error.empty());
  }
  // 40 bytes are fewer than the 52 of the header, so the parser must refuse before reading all of
  // it.
  EXPECT_FALSE(ShaderBlob_Parse(b.data(), 40, &blob, &error));
}

}  // namespace
