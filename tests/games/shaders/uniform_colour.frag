#version 330 core
// The colour the game sets, times a tint found by the name "tint".
uniform vec4 u_colour;
uniform vec4 _tint;
out vec4 o_Colour;
void main() { o_Colour = u_colour * _tint; }
