#version 330 core
// Position and colour through the built-in matrices (world-view-projection
// last), written as a column-vector product.
in vec3 in_Position;
in vec4 in_Colour;
uniform mat4 bv_Matrices[5];
out vec4 v_Colour;
void main() {
  gl_Position = bv_Matrices[4] * vec4(in_Position, 1.0);
  v_Colour = in_Colour;
}
