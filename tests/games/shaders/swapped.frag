#version 330 core
// The base texture times the vertex colour, with red and blue swapped.
uniform sampler2D bv_BaseTexture;
in vec4 v_Colour;
in vec2 v_TexCoord;
out vec4 o_Colour;
void main() { o_Colour = (texture(bv_BaseTexture, v_TexCoord) * v_Colour).bgra; }
