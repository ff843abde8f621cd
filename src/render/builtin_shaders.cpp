// The four built-in program pairs in GLSL 330, computing what the batch's
// built-in pairs compute: pair 0 unlit textured (36-byte vertices), pair 1 lit
// textured, pair 2 vertex colour only, pair 3 textured (24-byte vertices);
// each with and without the fog blend.
// Vertex positions are row vectors multiplied by row-major matrices, as the
// matrices are held; the blocks are std140 with the byte layouts the state
// manager fills.
#include <cstdio>
#include <initializer_list>

#include "render/render_internal.h"

namespace {

const char* kVertexHead = R"(#version 330 core
layout(std140, row_major) uniform ModelViewProjectionConstantBuffer {
  mat4 worldmat;
  mat4 worldviewmat;
  mat4 worldviewprojmat;
};
layout(std140) uniform MaterialConstantBuffer {
  int lightingenable;
  int fogenable;
  float fogstart;
  float rcpfogrange;
};
layout(location = 0) in vec3 in_Position;
layout(location = 1) in vec4 in_Colour;
layout(location = 2) in vec2 in_TexCoord;
layout(location = 3) in vec3 in_Normal;
out vec4 v_Colour;
out vec2 v_TexCoord;
out float v_Fog;
void passThrough() {
  vec4 p = vec4(in_Position, 1.0);
  gl_Position = p * worldviewprojmat;
  float viewZ = (p * worldviewmat).z;
  v_Fog = fogenable != 0 ? (viewZ - fogstart) * rcpfogrange : 0.0;
  v_Colour = in_Colour;
  v_TexCoord = in_TexCoord;
}
)";

const char* kVertexUnlit = R"(
void main() { passThrough(); }
)";

const char* kVertexLit = R"(
layout(std140) uniform LightingConstantBuffer {
  vec4 ambientcol;
  vec4 m_dirlights[16];   // 8 x (direction, colour)
  vec4 m_pointlights[16]; // 8 x (position with range in w, colour)
};
void main() {
  passThrough();
  if (lightingenable != 0) {
    vec3 n = normalize(in_Normal * mat3(worldmat));
    vec3 p = (vec4(in_Position, 1.0) * worldmat).xyz;
    vec4 light = vec4(0.0);
    for (int i = 0; i < 8; ++i)
      light += max(dot(-n, m_dirlights[i * 2].xyz), 0.0) * m_dirlights[i * 2 + 1];
    for (int i = 0; i < 8; ++i) {
      vec4 pl = m_pointlights[i * 2];
      float d = distance(p, pl.xyz);
      float f = d < pl.w ? max(dot(-n, normalize(p - pl.xyz)), 0.0) : 0.0;
      light += f * m_pointlights[i * 2 + 1];
    }
    v_Colour.rgb = min(light.rgb * in_Colour.rgb + ambientcol.rgb, vec3(1.0));
  }
}
)";

// The pixel stage comes in four forms: with or without the fog blend, and
// with or without the alpha test, the plain ones for draws while fog or the
// test is off (where they would leave the colour as it is or discard
// nothing). Software rasterisers run the blend for every fragment whatever
// the flag says, and a stage that may discard keeps them off their faster
// paths, so the plain forms are the cheaper ones.
const char* kPixelVersion = "#version 330 core\n";
const char* kPixelFogged = "#define FOGGED 1\n";
const char* kPixelAlphaTested = "#define ALPHA_TESTED 1\n";
const char* kPixelHead = R"(
// Block member names are global in GLSL: the pixel stage's fog flag gets its own name.
layout(std140) uniform PixelMaterialConstantBuffer {
  int pixelfogenable;
  float fogcolr;
  float fogcolg;
  float fogcolb;
  int alphatestenable;
  float alpharef;
};
uniform sampler2D simpleTexture;
in vec4 v_Colour;
in vec2 v_TexCoord;
in float v_Fog;
out vec4 o_Colour;
vec4 finish(vec4 c) {
#ifdef ALPHA_TESTED
  if (alphatestenable != 0 && c.a <= alpharef) discard;
#endif
#ifdef FOGGED
  if (pixelfogenable != 0) c.rgb = mix(c.rgb, vec3(fogcolr, fogcolg, fogcolb), clamp(v_Fog, 0.0, 1.0));
#endif
  return c;
}
)";

const char* kPixelTextured = R"(
void main() { o_Colour = finish(texture(simpleTexture, v_TexCoord) * v_Colour); }
)";

const char* kPixelColour = R"(
void main() { o_Colour = finish(v_Colour); }
)";

GLuint s_programs[2][2][3] = {};  // [fogged][alpha tested][pair], made on first use

GLuint compile(GLenum kind, std::initializer_list<const char*> texts) {
  const GLuint shader = glCreateShader(kind);
  glShaderSource(shader, GLsizei(texts.size()), texts.begin(), nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
    RB_ConsoleOutput("Built-in shader failed to compile: %s\n", log);
  }
  return shader;
}

GLuint link(GLuint vs, GLuint ps) {
  const GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, ps);
  glLinkProgram(program);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetProgramInfoLog(program, sizeof(log), nullptr, log);
    RB_ConsoleOutput("Built-in shader failed to link: %s\n", log);
  }
  glDetachShader(program, vs);
  glDetachShader(program, ps);
  struct Block { const char* name; GLuint binding; };
  static const Block kBlocks[] = {{"ModelViewProjectionConstantBuffer", UB_MATRICES},
                                  {"MaterialConstantBuffer", UB_FOG},
                                  {"LightingConstantBuffer", UB_LIGHTS},
                                  {"PixelMaterialConstantBuffer", UB_PIXEL}};
  for (const Block& b : kBlocks) {
    const GLuint index = glGetUniformBlockIndex(program, b.name);
    if (index != GL_INVALID_INDEX) glUniformBlockBinding(program, index, b.binding);
  }
  const GLint sampler = glGetUniformLocation(program, "simpleTexture");
  if (sampler >= 0) {
    GLS_UseProgram(program);
    glUniform1i(sampler, 0);
  }
  return program;
}

GLuint makeProgram(int pair, bool fogged, bool alphaTested) {
  const GLuint vs = compile(GL_VERTEX_SHADER, {kVertexHead, pair == 1 ? kVertexLit : kVertexUnlit});
  const GLuint ps = compile(GL_FRAGMENT_SHADER, {kPixelVersion, fogged ? kPixelFogged : "",
                                                 alphaTested ? kPixelAlphaTested : "", kPixelHead,
                                                 pair == 2 ? kPixelColour : kPixelTextured});
  const GLuint program = link(vs, ps);
  glDeleteShader(vs);
  glDeleteShader(ps);
  return program;
}

}  // namespace

void RB_ReleaseBuiltinPrograms() {
  for (auto& forms : s_programs)
    for (GLuint* programs : forms)
      for (int pair = 0; pair < 3; ++pair) {
        if (programs[pair] != 0) glDeleteProgram(programs[pair]);
        programs[pair] = 0;
      }
  GLS_UseProgram(0);
}

// Each program is compiled the first time a draw needs it: a software
// rasteriser compiles machine code for every linked program, and most games
// never draw with fog or lighting, which the other forms serve.
GLuint RB_BuiltinProgram(int pair, bool fogged, bool alphaTested) {
  if (pair < 0 || pair >= 4) return 0;
  // Pairs 0 and 3 differ only in their vertex layout: one program serves both.
  if (pair == 3) pair = 0;
  GLuint& program = s_programs[fogged ? 1 : 0][alphaTested ? 1 : 0][pair];
  if (program == 0 && RB_HasDevice()) program = makeProgram(pair, fogged, alphaTested);
  return program;
}
