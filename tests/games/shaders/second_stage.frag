#version 330 core
// The second stage's colour at its centre, with the base texture's alpha.
uniform sampler2D bv_BaseTexture;
uniform sampler2D sampler__second;
in vec2 v_TexCoord;
out vec4 o_Colour;
void main() {
  o_Colour = vec4(texture(sampler__second, vec2(0.5)).rgb, texture(bv_BaseTexture, v_TexCoord).a);
}
