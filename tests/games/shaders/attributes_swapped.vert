#version 330 core
// The colour is declared first: only the entry's attribute names put the
// position at location 0 and the colour at 1.
in vec4 in_Colour;
in vec3 in_Position;
uniform mat4 bv_Matrices[5];
out vec4 v_Colour;
void main() {
  gl_Position = bv_Matrices[4] * vec4(in_Position, 1.0);
  v_Colour = in_Colour;
}
