#version 330 core
// As colour.vert, with texture coordinates.
in vec3 in_Position;
in vec4 in_Colour;
in vec2 in_TexCoord;
uniform mat4 bv_Matrices[5];
out vec4 v_Colour;
out vec2 v_TexCoord;
void main() {
  gl_Position = bv_Matrices[4] * vec4(in_Position, 1.0);
  v_Colour = in_Colour;
  v_TexCoord = in_TexCoord;
}
