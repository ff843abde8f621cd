// Shader programs over GLSL. The compiled-shader blobs are parsed and checked
// (their presence and their vertex inputs matter; their bytecode never runs);
// uniforms and samplers come from GL introspection after linking and live in
// one CPU shadow per program with the 16-byte register rule for arrays of
// short vectors; a dirty shadow becomes glUniform* calls just before a draw.
#include "render/shader_program.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "base/console.h"
#include "render/device.h"
#include "render/render_internal.h"
#include "render/state_manager.h"
#include "render/vertex_batch.h"
#include "render/vertex_format.h"

namespace {

// Type codes of the uniform table.
constexpr int kTypeBool = 1;
constexpr int kTypeInt = 2;
constexpr int kTypeFloat = 3;
constexpr int kTypeMatrix = 5;

// Indexed by usage code. ShaderProgram_UsageOf searches codes 1 to 12, so INVALID, DEPTH and
// SAMPLE can be printed but are not found by name.
const char* const kUsageNames[15] = {"INVALID",  "POSITION",    "COLOR",     "NORMAL",    "TEXCOORD",
                                     "BLENDWEIGHT", "BLENDINDICES", "PSIZE",  "TANGENT",   "BINORMAL",
                                     "TESSFACTOR", "POSITIONT",   "FOG",       "DEPTH",     "SAMPLE"};

// One row of the uniform table. Its position in the table is the index that
// ShaderProgram_FindUniform returns and the setters take, not GL's own uniform index.
struct Uniform {
  std::string name;
  // A multiple of 16, because introspect rounds the running offset up after each uniform.
  uint32_t offset = 0;  // bytes into the shadow
  // Ends with the last element's data, without the padding of its register: a vec3 array of 4
  // takes 3 * 16 + 12 = 60 bytes.
  uint32_t sizeBytes = 0;
  // For a vector, columns is its component count and rows is 1. elements is 0 for a plain uniform,
  // so an array of length 1 still counts as an array and follows the register rule.
  int type = 0, columns = 0, rows = 0, elements = 0;
  GLint location = -1;
};

struct Sampler {
  std::string name;
  int slot = 0;  // texture unit
};

// A vertex input of the blob. Its place in the program's list is also its attribute location, so
// the list must keep the blob's order.
struct Input {
  int usage = 0;
  int index = 0;
};

// One attribute pointer of an input layout.
struct LayoutAttribute {
  GLuint location;
  int components;
  // Kinds 1 and 2 are sent with four components whatever `components` says; the count matters for
  // floats.
  int kind;  // 0 float, 1 unsigned normalised bytes, 2 unsigned integer bytes
  uint32_t offset;
};

// The cached answer for one program and one vertex format. Failures are cached too, so a format
// that does not fit is not matched against the inputs again on each draw.
struct Layout {
  uint32_t format = 0;
  bool failed = false;
  GLuint vao = 0;
  std::vector<LayoutAttribute> attributes;
};

struct ShaderProgram {
  // Kept for the program's whole life: ShaderProgram_RecreateAll compiles from these texts again
  // after the GL objects are gone.
  ShaderProgramSource source;
  uint8_t flag = 0;
  GLuint program = 0;  // 0 while released or when recreation failed
  // The CPU copy of the uniform values. It outlives the GL program, so values set before a
  // release, or while released, can be sent to the rebuilt program.
  std::vector<uint8_t> shadow;
  bool dirty = true;
  std::vector<Uniform> uniforms;
  std::vector<Sampler> samplers;
  std::vector<Input> inputs;
  std::vector<Layout> layouts;
  // Index of the layout found last, or -1. An index stays valid when the vector grows, where a
  // pointer would not.
  int lastLayout = -1;
};

// A program's id is its index here. Entries are not removed one by one, so ids stay valid until
// ShaderProgram_FreeAll, even for a program whose rebuild failed.
std::vector<std::unique_ptr<ShaderProgram>> s_programs;

struct Current {
  bool active = false;
  int program = -1;
  // With kind 1, writeUniform transposes 4x4 matrices on their way into the shadow; with other
  // kinds the bytes go in as given.
  int kind = 1;
  int matricesUniform = -1;
  int baseStage = 0;
} s_current;

// Copies the bytes instead of casting the pointer, because blob offsets need not be aligned to 4.
// The word is read in the machine's byte order.
uint32_t readU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The NUL-terminated name at `offset` inside the blob; false when it runs out.
bool readName(const uint8_t* blob, size_t available, uint32_t offset, std::string* out) {
  // Offset 0 means "no name": it succeeds and leaves the string as it was, which is empty for the
  // parser's fresh entries.
  if (offset == 0) return true;
  if (offset >= available) return false;
  // The search stops at the end of the blob, so a name without a terminator is refused instead of
  // being read past the end.
  const void* end = std::memchr(blob + offset, 0, available - offset);
  if (end == nullptr) return false;
  out->assign(reinterpret_cast<const char*>(blob + offset), static_cast<const uint8_t*>(end) - (blob + offset));
  return true;
}

// Checks that `count` entries of `entrySize` bytes at `offset` lie inside the blob.
bool tableFits(size_t available, uint32_t count, uint32_t offset, uint32_t entrySize) {
  // An empty table passes with any offset, since nothing will be read through it.
  if (count == 0) return true;
  // Offset 0 would point at the header itself. The sum is made in 64 bits: 0x10000000 entries of
  // 32 bytes would wrap to 0 in 32 bits and seem to fit.
  return offset != 0 && uint64_t(offset) + uint64_t(count) * entrySize <= available;
}

// Returns the shader's name, which the caller must delete, or 0 after printing the log. GL never
// gives 0 to a shader, so 0 can stand for failure.
GLuint compileStage(GLenum kind, const std::string& text, const char* what) {
  const GLuint shader = glCreateShader(kind);
  const char* parts[1] = {text.c_str()};
  glShaderSource(shader, 1, parts, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok) return shader;
  char log[2048] = {};
  glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
  RB_ConsoleOutput("%s shader did not compile:\n%s\n", what, log);
  glDeleteShader(shader);
  return 0;
}

// The cast matters: isalnum is undefined for negative values, which a signed char gives for bytes
// above 127.
bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Where `name` first stands as a whole word in `text`, or npos.
size_t wordPosition(const std::string& text, const std::string& name) {
  // Restarts one character after each rejected hit. Looking for "tex" in "texCoord tex", the hit
  // at 0 is followed by a word character and is refused, so the result is 9.
  for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    const bool startOk = at == 0 || !isWordChar(text[at - 1]);
    const size_t after = at + name.size();
    if (startOk && (after >= text.size() || !isWordChar(text[after]))) return at;
  }
  return std::string::npos;
}

// False for types outside the table, such as unsigned integers and non-square matrices; introspect
// then leaves the uniform out.
bool typeOf(GLenum glType, int* type, int* columns, int* rows) {
  struct Row {
    GLenum gl;
    int type, columns, rows;
  };
  static const Row kRows[] = {
      {GL_FLOAT, kTypeFloat, 1, 1},       {GL_FLOAT_VEC2, kTypeFloat, 2, 1},  {GL_FLOAT_VEC3, kTypeFloat, 3, 1},
      {GL_FLOAT_VEC4, kTypeFloat, 4, 1},  {GL_INT, kTypeInt, 1, 1},           {GL_INT_VEC2, kTypeInt, 2, 1},
      {GL_INT_VEC3, kTypeInt, 3, 1},      {GL_INT_VEC4, kTypeInt, 4, 1},      {GL_BOOL, kTypeBool, 1, 1},
      {GL_BOOL_VEC2, kTypeBool, 2, 1},    {GL_BOOL_VEC3, kTypeBool, 3, 1},    {GL_BOOL_VEC4, kTypeBool, 4, 1},
      {GL_FLOAT_MAT2, kTypeMatrix, 2, 2}, {GL_FLOAT_MAT3, kTypeMatrix, 3, 3}, {GL_FLOAT_MAT4, kTypeMatrix, 4, 4},
  };
  for (const Row& r : kRows) {
    if (r.gl != glType) continue;
    *type = r.type;
    *columns = r.columns;
    *rows = r.rows;
    return true;
  }
  return false;
}

bool isSamplerType(GLenum t) {
  return t == GL_SAMPLER_2D || t == GL_SAMPLER_3D || t == GL_SAMPLER_CUBE || t == GL_SAMPLER_2D_SHADOW ||
         t == GL_SAMPLER_2D_ARRAY || t == GL_INT_SAMPLER_2D || t == GL_UNSIGNED_INT_SAMPLER_2D;
}

// Bytes between array elements in the shadow: short vectors each start a
// 16-byte register, everything else is packed.
uint32_t elementStride(const Uniform& u) {
  // A vec3 array steps by 16 bytes although each element holds 12. A vec4 array also steps by 16,
  // through the line below, and a lone float takes 4.
  if (u.elements != 0 && u.columns != 4 && u.rows == 1) return 16;
  return uint32_t(u.columns * u.rows * 4);
}

// Uniforms (outside blocks) and samplers of the linked program. Samplers take
// the texture units 0, 1, ... in the order they are declared in the vertex
// then the fragment text; the shadow keeps each uniform on a 16-byte boundary.
void introspect(ShaderProgram* p) {
  // A rebuild comes through here again, so the old tables are emptied first; the shadow is left
  // alone because it still holds the values.
  p->uniforms.clear();
  p->samplers.clear();
  GLint count = 0;
  glGetProgramiv(p->program, GL_ACTIVE_UNIFORMS, &count);
  struct Found {
    std::string name;
    size_t position;
    GLint location;
  };
  std::vector<Found> samplers;
  uint32_t offset = 0;
  for (GLint i = 0; i < count; ++i) {
    char name[256] = {};
    GLint size = 0;
    GLenum glType = 0;
    glGetActiveUniform(p->program, GLuint(i), sizeof(name), nullptr, &size, &glType, name);
    const GLuint index = GLuint(i);
    GLint block = -1;
    glGetActiveUniformsiv(p->program, 1, &index, GL_UNIFORM_BLOCK_INDEX, &block);
    // Uniforms inside blocks get their values from uniform buffers, and gl_ names belong to GLSL
    // itself; neither has a place in the shadow.
    if (block != -1 || std::strncmp(name, "gl_", 3) == 0) continue;
    std::string base = name;
    // GL reports an array under the name of its first element, as in "weights[0]". Without the
    // suffix, it is found by the name the shader text uses.
    const bool array = base.size() > 3 && base.compare(base.size() - 3, 3, "[0]") == 0;
    if (array) base.resize(base.size() - 3);
    const GLint location = glGetUniformLocation(p->program, name);
    if (isSamplerType(glType)) {
      const size_t inVertex = wordPosition(p->source.vertexText, base);
      const size_t inFragment = wordPosition(p->source.fragmentText, base);
      // Fragment positions are moved past the vertex text so that vertex samplers sort first: with
      // a vertex text of 500 characters, a sampler at 40 in the fragment text gets 540. One
      // declared in both counts by its vertex position, and one found in neither sorts last.
      const size_t position = inVertex != std::string::npos ? inVertex
                              : inFragment != std::string::npos ? p->source.vertexText.size() + inFragment
                                                                : std::string::npos;
      samplers.push_back({base, position, location});
      continue;
    }
    Uniform u;
    // A skipped type takes no table entry and no shadow space, so later uniforms close the gap.
    if (!typeOf(glType, &u.type, &u.columns, &u.rows)) continue;
    u.name = base;
    u.elements = array ? size : 0;
    u.location = location;
    const uint32_t n = uint32_t(std::max(u.elements, 1));
    const uint32_t stride = elementStride(u);
    // The last element of a short-vector array is counted without its padding. Three floats give
    // 16 * 2 + 4 = 36 bytes; the next line then moves the offset on by 48.
    u.sizeBytes = stride == 16 && u.elements != 0 ? 16 * (n - 1) + uint32_t(u.columns) * 4 : stride * n;
    u.offset = offset;
    offset += (u.sizeBytes + 15) / 16 * 16;
    p->uniforms.push_back(u);
  }
  // Stable, so samplers with equal positions keep the order GL reported them in.
  std::stable_sort(samplers.begin(), samplers.end(),
                   [](const Found& a, const Found& b) { return a.position < b.position; });
  // glUniform1i writes to the program in use, so this one must be bound before the units are
  // assigned. It stays bound afterwards; ShaderProgram_Create and ShaderProgram_RecreateAll unbind
  // it.
  GLS_UseProgram(p->program);
  for (size_t i = 0; i < samplers.size(); ++i) {
    p->samplers.push_back({samplers[i].name, int(i)});
    if (samplers[i].location >= 0) glUniform1i(samplers[i].location, GLint(i));
  }
  // The shadow grows but does not shrink or get cleared here, so a rebuild keeps the earlier
  // bytes. New space starts as zeros.
  if (p->shadow.size() < offset) p->shadow.resize(offset, 0);
  // A freshly linked program knows none of the shadow's values, so the next draw must send them
  // all.
  p->dirty = true;
}

// Keeps one entry per blob input in blob order, even for unknown semantics, because makeLayout
// uses the position as the attribute location.
void buildInputs(ShaderProgram* p) {
  p->inputs.clear();
  for (const ShaderBlob::Input& in : p->source.vertexBlob.inputs)
    p->inputs.push_back({ShaderProgram_UsageOf(in.name.c_str()), int(in.index)});
}

// Compiles and links the program's texts into p->program; 0, -1 or -2.
int build(ShaderProgram* p) {
  // A missing vertex text gives the same result as one that does not compile: -1. Fragment and
  // link failures both give -2.
  const GLuint vs = p->source.hasVertexText ? compileStage(GL_VERTEX_SHADER, p->source.vertexText, "Vertex") : 0;
  if (vs == 0) return -1;
  const GLuint fs =
      p->source.hasFragmentText ? compileStage(GL_FRAGMENT_SHADER, p->source.fragmentText, "Fragment") : 0;
  if (fs == 0) {
    glDeleteShader(vs);
    return -2;
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  // Locations take effect at link time, so they must be bound before glLinkProgram. Attribute i
  // gets location i, which makeLayout relies on; an empty name leaves that location unbound.
  for (size_t i = 0; i < p->source.attributes.size(); ++i)
    if (!p->source.attributes[i].empty()) glBindAttribLocation(program, GLuint(i), p->source.attributes[i].c_str());
  glLinkProgram(program);
  // A shader still attached to a program is only marked for deletion, so it is detached first and
  // the deletes below free it at once.
  glDetachShader(program, vs);
  glDetachShader(program, fs);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetProgramInfoLog(program, sizeof(log), nullptr, log);
    RB_ConsoleOutput("Shader program did not link:\n%s\n", log);
    glDeleteProgram(program);
    return -2;
  }
  // Set only after a successful link, so a failed build leaves p->program as it was. introspect
  // reads it and has to come after.
  p->program = program;
  introspect(p);
  buildInputs(p);
  return 0;
}

// Drops the GL objects and what was derived from them. The uniform table and the shadow stay on
// purpose: the setters keep working on them, and ShaderProgram_RecreateAll carries the values
// over.
void releaseGL(ShaderProgram* p) {
  for (Layout& l : p->layouts)
    if (l.vao != 0) GLS_DeleteVertexArray(l.vao);
  p->layouts.clear();
  p->lastLayout = -1;
  if (p->program != 0) {
    // GL keeps a program alive while it is in use, and the state shadow would still remember its
    // name; a later program given the same name could then seem to be bound already.
    GLS_UseProgram(0);
    glDeleteProgram(p->program);
  }
  p->program = 0;
  p->samplers.clear();
  p->inputs.clear();
}

ShaderProgram* programAt(int index) {
  return index >= 0 && size_t(index) < s_programs.size() ? s_programs[size_t(index)].get() : nullptr;
}

// The current program's uniform `index`, or null as the setters refuse.
ShaderProgram* currentFor(int index, Uniform** out) {
  // Does not ask whether the GL program exists, so values can be set while it is released; they
  // wait in the shadow.
  if (index < 0 || !s_current.active) return nullptr;
  ShaderProgram* p = programAt(s_current.program);
  if (p == nullptr || size_t(index) >= p->uniforms.size()) return nullptr;
  *out = &p->uniforms[size_t(index)];
  return p;
}

// Stores `length` bytes of tightly packed values in the uniform's place, in one of three ways:
// spread over registers for short-vector arrays, transposed for 4x4 matrices of kind 1, or copied
// as they are. Nothing reaches GL until upload.
void writeUniform(ShaderProgram* p, Uniform* u, const uint8_t* data, uint32_t length) {
  uint8_t* at = p->shadow.data() + u->offset;
  if (u->columns != 4 && u->elements != 0 && u->rows == 1) {
    const uint32_t elementSize = uint32_t(u->columns) * 4;
    // Whole elements in the data. For a vec3 array, 40 bytes give n = 3 with 4 bytes left over.
    const uint32_t n = length / elementSize;
    if (n == 0) {
      g_SecondOutputConsole->Output("Trying to set too little data for shader uniform %s...\n", u->name.c_str());
      return;
    }
    // The right side is where element n - 1 ends. A vec3 array of 4 holds 60 bytes: 48 bytes of
    // data need 3 * 16 + 12 = 60 and pass, while 60 bytes make 5 elements, need 76 and are refused
    // whole.
    if (uint64_t(u->sizeBytes) < uint64_t(n) * 16 + elementSize - 16) {
      g_SecondOutputConsole->Output("Trying to set too much data for shader uniform %s...\n", u->name.c_str());
      return;
    }
    for (uint32_t i = 0; i < n; ++i) std::memcpy(at + 16 * i, data + i * elementSize, elementSize);
    // What is left after the whole elements is clipped to the uniform, which
    // may end right after element n - 1.
    const uint32_t rest = length - n * elementSize;
    // Compared before subtracting, since the values are unsigned. When all 4 elements of that
    // array are written, 60 - 64 would wrap to a huge room.
    const uint32_t room = u->sizeBytes > 16 * n ? u->sizeBytes - 16 * n : 0;
    if (rest > 0 && room > 0) std::memcpy(at + 16 * n, data + n * elementSize, std::min(rest, room));
  } else if (s_current.kind == 1 && u->type == kTypeMatrix && u->columns == 4 && u->rows == 4) {
    // Whole matrices only, and no more than the uniform holds; a partial matrix at the end of the
    // data is ignored.
    const uint32_t count = std::min(length / 64, u->sizeBytes / 64);
    for (uint32_t m = 0; m < count; ++m) {
      // The transpose turns columns into the rows the shadow holds: given[12], given[13] and
      // given[14] land in written[3], written[7] and written[11]. upload passes GL_TRUE, which
      // turns them back, so the shader's last column is given[12] to given[15].
      float given[16], written[16];
      std::memcpy(given, data + 64 * m, 64);
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) written[r * 4 + c] = given[c * 4 + r];
      std::memcpy(at + 64 * m, written, 64);
    }
  } else {
    // Data beyond the uniform is cut off without a message, and short data leaves the remaining
    // bytes at their earlier values.
    std::memcpy(at, data, std::min(length, u->sizeBytes));
  }
  p->dirty = true;
}

// The shadow into GL, one uniform at a time (arrays gathered from their registers).
void upload(ShaderProgram* p) {
  // Writes to whichever program is in use, so the caller must bind `p` first. One changed uniform
  // sends the whole table again.
  if (!p->dirty) return;
  std::vector<uint8_t> packed;
  for (const Uniform& u : p->uniforms) {
    // GL has no place to write this uniform, though it keeps its shadow space and its index.
    if (u.location < 0) continue;
    const GLsizei n = GLsizei(std::max(u.elements, 1));
    const uint32_t stride = elementStride(u);
    const uint32_t width = uint32_t(u.columns * u.rows * 4);
    packed.resize(size_t(n) * width);
    // GL wants array elements without gaps. For a vec3 array this takes 12 bytes from each 16-byte
    // register and leaves the padding behind.
    for (GLsizei i = 0; i < n; ++i) std::memcpy(&packed[size_t(i) * width], &p->shadow[u.offset + i * stride], width);
    const auto* f = reinterpret_cast<const GLfloat*>(packed.data());
    const auto* v = reinterpret_cast<const GLint*>(packed.data());
    if (u.type == kTypeMatrix) {
      // The shadow holds each matrix as the shader sees it, row by row.
      if (u.columns == 2) glUniformMatrix2fv(u.location, n, GL_TRUE, f);
      else if (u.columns == 3) glUniformMatrix3fv(u.location, n, GL_TRUE, f);
      else glUniformMatrix4fv(u.location, n, GL_TRUE, f);
    } else if (u.type == kTypeFloat) {
      if (u.columns == 1) glUniform1fv(u.location, n, f);
      else if (u.columns == 2) glUniform2fv(u.location, n, f);
      else if (u.columns == 3) glUniform3fv(u.location, n, f);
      else glUniform4fv(u.location, n, f);
    } else {
      // Bools come this way as well: GL accepts integers for them, and any non-zero value reads as
      // true.
      if (u.columns == 1) glUniform1iv(u.location, n, v);
      else if (u.columns == 2) glUniform2iv(u.location, n, v);
      else if (u.columns == 3) glUniform3iv(u.location, n, v);
      else glUniform4iv(u.location, n, v);
    }
  }
  p->dirty = false;
}

// The built-in formats' elements by usage: components, kind, offset.
bool builtinElement(uint32_t format, int usage, LayoutAttribute* out) {
  struct Row {
    uint32_t format;
    int usage, components, kind;
    uint32_t offset;
  };
  // The usages are codes of kUsageNames: 1 position, 2 colour, 3 normal, 4 texture coordinate.
  // Offsets are bytes from the start of a vertex and must match how the built-in vertices are laid
  // out: in VF_TEX_COLOUR_POS, coordinates at 0, colour at 8, position at 12.
  static const Row kRows[] = {
      {VF_POS_COLOUR, 1, 3, 0, 0},           {VF_POS_COLOUR, 2, 4, 1, 12},
      {VF_TEX_COLOUR_POS, 1, 3, 0, 12},      {VF_TEX_COLOUR_POS, 2, 4, 1, 8},
      {VF_TEX_COLOUR_POS, 4, 2, 0, 0},       {VF_POS_NORMAL_COLOUR_TEX, 1, 3, 0, 0},
      {VF_POS_NORMAL_COLOUR_TEX, 3, 3, 0, 12}, {VF_POS_NORMAL_COLOUR_TEX, 2, 4, 1, 24},
      {VF_POS_NORMAL_COLOUR_TEX, 4, 2, 0, 28},
  };
  // The row does not know the attribute location; it is filled in as 0 and the caller must set it.
  for (const Row& r : kRows) {
    if (r.format != format || r.usage != usage) continue;
    *out = {0, r.components, r.kind, r.offset};
    return true;
  }
  return false;
}

// The layout of `format` for the program, as the cache's new entry.
Layout makeLayout(const ShaderProgram* p, uint32_t format) {
  Layout l;
  l.format = format;
  // Assumed failed until the end, so each early return below yields an entry the cache remembers
  // as unusable.
  l.failed = true;
  const bool custom = (format & VF_CUSTOM_BIT) != 0;
  const VertexFormat* vf = custom ? VertexFormat_Get(format) : nullptr;
  if (custom && (vf == nullptr || vf->inputElements == nullptr)) return l;
  if (!custom && format != VF_POS_COLOUR && format != VF_TEX_COLOUR_POS && format != VF_POS_NORMAL_COLOUR_TEX)
    return l;
  // Also the case for a program that has been released, whose inputs are empty until it is
  // rebuilt.
  if (p->inputs.empty()) return l;
  bool missing = false;
  for (size_t i = 0; i < p->inputs.size() && i < 32; ++i) {
    const Input& in = p->inputs[i];
    LayoutAttribute a{GLuint(i), 0, 0, 0};
    bool found = false;
    if (custom) {
      for (const InputElement& e : *vf->inputElements) {
        // Both usage and index must agree for custom formats, so TEXCOORD1 is not fed from
        // TEXCOORD0. The first matching element wins.
        if (e.usage != in.usage || e.semanticIndex != in.index) continue;
        a.components = e.components;
        a.kind = e.kind;
        a.offset = e.offset;
        found = true;
        break;
      }
    } else if (builtinElement(format, in.usage, &a)) {
      // Built-in formats are matched by usage alone, so any texture-coordinate input, whatever its
      // index, gets the format's one pair. The location is set here because builtinElement has
      // overwritten it with 0.
      a.location = GLuint(i);
      found = true;
    }
    if (found) {
      l.attributes.push_back(a);
      continue;
    }
    // An input the linked program reads but the format lacks cannot be fed.
    if (i < p->source.attributes.size() && !p->source.attributes[i].empty() &&
        glGetAttribLocation(p->program, p->source.attributes[i].c_str()) >= 0)
      missing = true;
  }
  if (l.attributes.empty()) return l;
  if (missing) {
    RB_ConsoleOutput("Could not generate input layout (is there a mismatch between your shader and vertex format?)\n");
    return l;
  }
  // Made empty; ShaderProgram_Draw sets its pointers. Generated last, so failed layouts own no GL
  // object.
  glGenVertexArrays(1, &l.vao);
  l.failed = false;
  return l;
}

const Layout* inputLayout(ShaderProgram* p, uint32_t format) {
  // Consecutive draws mostly repeat one format, and this check spares them the search.
  if (p->lastLayout >= 0 && p->layouts[size_t(p->lastLayout)].format == format)
    return &p->layouts[size_t(p->lastLayout)];
  for (size_t i = 0; i < p->layouts.size(); ++i) {
    if (p->layouts[i].format != format) continue;
    p->lastLayout = int(i);
    return &p->layouts[i];
  }
  // The push may move the entries, so a pointer returned earlier must not be used after this call.
  // lastLayout is left alone; the next draw with this format sets it through the loop.
  p->layouts.push_back(makeLayout(p, format));
  return &p->layouts.back();
}

}  // namespace

int ShaderProgram_UsageOf(const char* semantic) {
  // A null or unknown semantic counts as code 4, TEXCOORD. The comparison ignores case, so
  // "position" gives 1.
  if (semantic == nullptr) return 4;
  for (int code = 1; code <= 12; ++code)
    if (strcasecmp(semantic, kUsageNames[code]) == 0) return code;
  return 4;
}

const char* ShaderProgram_UsageName(int code) { return code >= 0 && code <= 14 ? kUsageNames[code] : "INVALID"; }

// Reads a blob in two passes: first the header and the bounds of its tables, then the entries. On
// failure `error` says what did not fit, and `out` may already hold the parts read before it, so
// callers should use it only on success.
bool ShaderBlob_Parse(const uint8_t* blob, size_t available, ShaderBlob* out, std::string* error) {
  *out = ShaderBlob{};
  // The header is 13 words: one leading word, six counts and six offsets, so 13 * 4 = 52 bytes
  // must be there before any is read.
  if (blob == nullptr || available < 52) {
    *error = "blob header past the end of the file";
    return false;
  }
  // Entry 3, the texture table, is set to 0 and not read from the blob, so its bounds check passes
  // and its entries are skipped.
  const uint32_t counts[6] = {readU32(blob + 4), readU32(blob + 8), readU32(blob + 12), 0, readU32(blob + 20),
                              readU32(blob + 24)};
  const uint32_t offsets[6] = {readU32(blob + 28), readU32(blob + 32), readU32(blob + 36), 0, readU32(blob + 44),
                               readU32(blob + 48)};
  struct Table {
    const char* what;
    uint32_t entrySize;
  };
  static const Table kTables[5] = {{"constant-buffer table", 20}, {"uniform table", 32}, {"sampler table", 12},
                                   {"texture table", 12},         {"input table", 20}};
  // Done for the tables before any entry is read; the loops below index into the blob without
  // further checks.
  for (int t = 0; t < 5; ++t) {
    if (!tableFits(available, counts[t], offsets[t], kTables[t].entrySize)) {
      *error = std::string(kTables[t].what) + " of " + std::to_string(counts[t]) + " entries at " +
               std::to_string(offsets[t]) + " leaves the blob";
      return false;
    }
  }
  if (counts[5] > 0 && (offsets[5] == 0 || uint64_t(offsets[5]) + counts[5] > available)) {
    *error = "bytecode of " + std::to_string(counts[5]) + " bytes at " + std::to_string(offsets[5]) +
             " leaves the blob";
    return false;
  }
  out->word0 = readU32(blob);
  // The first word of an entry is the offset of its name, counted from the start of the blob and
  // not from the table.
  auto name = [&](const uint8_t* entry, std::string* into, const char* what, uint32_t i) {
    if (readName(blob, available, readU32(entry), into)) return true;
    *error = std::string(what) + " " + std::to_string(i) + ": name offset " + std::to_string(readU32(entry)) +
             " leaves the blob";
    return false;
  };
  for (uint32_t i = 0; i < counts[0]; ++i) {
    const uint8_t* e = blob + offsets[0] + 20 * i;
    ShaderBlob::ConstantBuffer b;
    if (!name(e, &b.name, "constant buffer", i)) return false;
    b.slot = readU32(e + 4);
    b.sizeBytes = readU32(e + 16);
    out->buffers.push_back(b);
  }
  // Must follow the constant buffers, because each uniform is checked against the size of the
  // buffer it names. With a buffer of 64 bytes, offset 48 and size 16 fit; offset 52 and size 16
  // do not.
  for (uint32_t i = 0; i < counts[1]; ++i) {
    const uint8_t* e = blob + offsets[1] + 32 * i;
    ShaderBlob::Uniform u;
    if (!name(e, &u.name, "uniform", i)) return false;
    u.buffer = readU32(e + 4);
    u.offset = readU32(e + 8);
    u.sizeBytes = readU32(e + 12);
    u.type = readU32(e + 16);
    u.columns = readU32(e + 20);
    u.rows = readU32(e + 24);
    u.elements = readU32(e + 28);
    // A uniform of a buffer outside this blob is dropped by the program; one
    // inside must fit its buffer.
    if (u.buffer < out->buffers.size() &&
        uint64_t(u.offset) + u.sizeBytes > out->buffers[u.buffer].sizeBytes) {
      *error = "uniform " + std::to_string(i) + " (" + u.name + ") ends past its constant buffer";
      return false;
    }
    out->uniforms.push_back(u);
  }
  for (uint32_t i = 0; i < counts[2]; ++i) {
    const uint8_t* e = blob + offsets[2] + 12 * i;
    ShaderBlob::Sampler s;
    if (!name(e, &s.name, "sampler", i)) return false;
    s.slot = readU32(e + 4);
    out->samplers.push_back(s);
  }
  for (uint32_t i = 0; i < counts[4]; ++i) {
    const uint8_t* e = blob + offsets[4] + 20 * i;
    ShaderBlob::Input in;
    if (!name(e, &in.name, "input", i)) return false;
    in.index = readU32(e + 4);
    out->inputs.push_back(in);
  }
  if (counts[5] > 0) out->bytecode.assign(blob + offsets[5], blob + offsets[5] + counts[5]);
  return true;
}

// Returns the new program's index, or -1 or -2 on failure. A failed program is destroyed on return
// and uses up no index.
int ShaderProgram_Create(const ShaderProgramSource& source, uint8_t flag) {
  auto p = std::make_unique<ShaderProgram>();
  p->source = source;
  p->flag = flag;
  if (!RB_HasDevice()) return source.hasVertexText ? -2 : -1;
  const int code = build(p.get());
  GLS_UseProgram(0);
  if (code != 0) return code;
  s_programs.push_back(std::move(p));
  return int(s_programs.size()) - 1;
}

int ShaderProgram_Count() { return int(s_programs.size()); }

// Returns the texture unit, not a table position; -1 when the program, the name or the sampler is
// missing. While a program is released its sampler list is empty, so nothing is found.
int ShaderProgram_FindSampler(int program, const char* name) {
  const ShaderProgram* p = programAt(program);
  if (p == nullptr || name == nullptr) return -1;
  // Asking for "mask" finds a sampler declared as mask or as sampler__mask.
  const std::string prefixed = std::string("sampler__") + name;
  for (const Sampler& s : p->samplers)
    if (s.name == name || s.name == prefixed) return s.slot;
  return -1;
}

int ShaderProgram_FindUniform(int program, const char* name) {
  const ShaderProgram* p = programAt(program);
  if (p == nullptr || name == nullptr) return -1;
  // The uniform may carry a leading underscore in the shader: asking for "time" also finds _time.
  const std::string prefixed = std::string("_") + name;
  for (size_t i = 0; i < p->uniforms.size(); ++i)
    if (p->uniforms[i].name == name || p->uniforms[i].name == prefixed) return int(i);
  return -1;
}

void ShaderProgram_SetCurrent(bool active, int program, int kind, int matricesUniform, int baseStage) {
  // Makes no GL call; the program is bound when something is drawn. Clearing it resets the ids and
  // the stage, so the setters refuse until the next program is set.
  s_current = {active, active ? program : -1, kind, active ? matricesUniform : -1, active ? baseStage : 0};
}

bool ShaderProgram_HasCurrent() { return s_current.active; }
int ShaderProgram_CurrentProgram() { return s_current.program; }
int ShaderProgram_CurrentMatricesUniform() { return s_current.matricesUniform; }
int ShaderProgram_BaseTextureStage() { return s_current.baseStage; }

// Sets up to four floats. True means that the uniform exists, not that data was stored:
// writeUniform may still refuse the size. Setting 2 values on a vec4 leaves its last two
// components as they were.
bool ShaderProgram_SetUniformFloats(int uniform, int count, const double* values4) {
  Uniform* u = nullptr;
  ShaderProgram* p = currentFor(uniform, &u);
  if (p == nullptr) return false;
  float f[4] = {};
  count = std::clamp(count, 0, 4);
  for (int i = 0; i < count; ++i) f[i] = float(values4[i]);
  writeUniform(p, u, reinterpret_cast<const uint8_t*>(f), uint32_t(count) * 4);
  return true;
}

bool ShaderProgram_SetUniformInts(int uniform, int count, const double* values4) {
  Uniform* u = nullptr;
  ShaderProgram* p = currentFor(uniform, &u);
  if (p == nullptr) return false;
  int32_t v[4] = {};
  count = std::clamp(count, 0, 4);
  for (int i = 0; i < count; ++i) {
    // NaN fails both comparisons and also gives INT32_MIN. The lower bound lies one below the
    // smallest integer because -2147483648.5 still truncates to a value that fits, and -2.7 gives
    // -2.
    const double d = values4[i];
    // Truncation towards zero; values outside 32 bits give the x86 indefinite integer.
    v[i] = d > -2147483649.0 && d < 2147483648.0 ? int32_t(d) : INT32_MIN;
  }
  writeUniform(p, u, reinterpret_cast<const uint8_t*>(v), uint32_t(count) * 4);
  return true;
}

// `count` is the number of floats, not of array elements: filling a vec3 array of 4 takes 12.
bool ShaderProgram_SetUniformFloatArray(int uniform, int count, const float* values) {
  Uniform* u = nullptr;
  ShaderProgram* p = currentFor(uniform, &u);
  if (p == nullptr || count < 0) return false;
  writeUniform(p, u, reinterpret_cast<const uint8_t*>(values), uint32_t(count) * 4);
  return true;
}

bool ShaderProgram_SetUniformIntArray(int uniform, int count, const int32_t* values) {
  Uniform* u = nullptr;
  ShaderProgram* p = currentFor(uniform, &u);
  if (p == nullptr || count < 0) return false;
  writeUniform(p, u, reinterpret_cast<const uint8_t*>(values), uint32_t(count) * 4);
  return true;
}

// Here `count` is whole matrices of 16 floats, 64 bytes each.
bool ShaderProgram_SetUniformMatrices(int uniform, int count, const float* matrices) {
  Uniform* u = nullptr;
  ShaderProgram* p = currentFor(uniform, &u);
  if (p == nullptr || count < 0) return false;
  writeUniform(p, u, reinterpret_cast<const uint8_t*>(matrices), uint32_t(count) * 64);
  return true;
}

std::vector<uint8_t> ShaderProgram_UniformBytes(int program, int uniform) {
  const ShaderProgram* p = programAt(program);
  if (p == nullptr || uniform < 0 || size_t(uniform) >= p->uniforms.size()) return {};
  const Uniform& u = p->uniforms[size_t(uniform)];
  // A copy of the shadow bytes, so short-vector arrays come with their register padding and kind 1
  // matrices come transposed.
  return {p->shadow.begin() + u.offset, p->shadow.begin() + u.offset + u.sizeBytes};
}

// Includes layouts that failed, since those are cached as well.
int ShaderProgram_LayoutCount(int program) {
  const ShaderProgram* p = programAt(program);
  return p != nullptr ? int(p->layouts.size()) : 0;
}

// Draws with the current program: finds the layout, points the vertex array at the buffer, binds
// the program, sends its uniforms and applies the states. False when there is no usable program or
// layout; nothing is drawn then.
bool ShaderProgram_Draw(uint32_t topology, int first, int count, uint32_t format, uint32_t stride, uint32_t buffer,
                        uint32_t base) {
  ShaderProgram* p = programAt(s_current.program);
  if (p == nullptr || p->program == 0) return false;
  const Layout* l = inputLayout(p, format);
  if (l->failed) {
    RB_ConsoleOutput("Draw failed due to invalid input layout\n");
    return false;
  }
  // The vertex array is pointed at the buffer on every draw: buffer names are
  // reused after a delete, so a remembered pointer could name a dead buffer.
  GLS_BindVertexArray(l->vao);
  // Must come before the attribute pointers, which take their buffer from this binding at the
  // moment they are set.
  GLS_BindArrayBuffer(buffer);
  for (const LayoutAttribute& a : l->attributes) {
    glEnableVertexAttribArray(a.location);
    // With a buffer bound, GL reads this pointer as a byte offset: base 240 plus an attribute
    // offset of 12 gives 252.
    const void* at = reinterpret_cast<const void*>(uintptr_t(base + a.offset));
    if (a.kind == 0) glVertexAttribPointer(a.location, a.components, GL_FLOAT, GL_FALSE, GLsizei(stride), at);
    else if (a.kind == 1) glVertexAttribPointer(a.location, 4, GL_UNSIGNED_BYTE, GL_TRUE, GLsizei(stride), at);
    else glVertexAttribIPointer(a.location, 4, GL_UNSIGNED_BYTE, GLsizei(stride), at);
  }
  // Must precede upload, whose glUniform calls act on the program in use.
  GLS_UseProgram(p->program);
  upload(p);
  // The user program takes the built-in buffers' places: send them again later.
  StateManager_MarkDirty(SM_MATRICES | SM_PIXEL_CONSTANTS | SM_FOG_CONSTANTS | SM_LIGHTS);
  StateManager_Apply(false);
  glDrawArrays(topology, first, count);
  return true;
}

// Entries stay in the list with their uniform tables and shadows, so ids held elsewhere remain
// good for ShaderProgram_RecreateAll.
void ShaderProgram_ReleaseAll() {
  for (auto& p : s_programs) releaseGL(p.get());
}

void ShaderProgram_RecreateAll() {
  for (auto& p : s_programs) {
    // Programs that still have their GL object are left untouched, so calling this twice does no
    // harm.
    if (p->program != 0) continue;
    // Values survive: the shadow is kept and the rebuilt table maps onto it
    // by name; a uniform whose place moved takes its bytes along.
    const std::vector<Uniform> before = p->uniforms;
    // A copy, because the shadow is both source and destination below: moving one uniform into
    // place could overwrite another that has yet to move.
    const std::vector<uint8_t> kept = p->shadow;
    if (build(p.get()) != 0) {
      // Without a table the setters refuse this program. Its entry stays so that later ids do not
      // shift, and the next call tries to build it again.
      p->uniforms.clear();
      continue;
    }
    for (const Uniform& u : p->uniforms) {
      for (const Uniform& old : before) {
        // The size must match too: an array whose length changed does not take its old bytes
        // along.
        if (old.name != u.name || old.sizeBytes != u.sizeBytes) continue;
        std::memcpy(&p->shadow[u.offset], &kept[old.offset], u.sizeBytes);
        break;
      }
    }
    p->dirty = true;
  }
  GLS_UseProgram(0);
}

void ShaderProgram_FreeAll() {
  // GL calls need a live device; without one, only the CPU side is dropped.
  if (RB_HasDevice()) ShaderProgram_ReleaseAll();
  s_programs.clear();
  // The old current index would otherwise name whatever program is created next under the same
  // number.
  s_current = Current{};
}
