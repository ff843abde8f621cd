#version 330 core
// One of the light uniforms the renderer sends, chosen by u_mode.
uniform int u_mode;
uniform vec4 bv_AmbientColour;
uniform vec4 bv_Lights_Direction[8];
uniform vec4 bv_Lights_PosRange[8];
uniform vec4 bv_Lights_Colour[8];
uniform int bv_LightingEnabled;
out vec4 o_Colour;
void main() {
  vec4 c;
  if (u_mode == 0) c = bv_AmbientColour;
  else if (u_mode == 1) c = bv_Lights_Colour[1];
  else if (u_mode == 2) c = vec4(bv_Lights_Direction[1].xyz, 1.0);
  else if (u_mode == 3) c = vec4(bv_Lights_PosRange[2].xyz / bv_Lights_PosRange[2].w, 1.0);
  else if (u_mode == 4) c = bv_Lights_Colour[3];
  else c = bv_LightingEnabled != 0 ? vec4(0.0, 1.0, 0.0, 1.0) : vec4(1.0, 0.0, 0.0, 1.0);
  o_Colour = vec4(c.rgb, 1.0);
}
