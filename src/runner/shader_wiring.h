// The runner's side of shaders: the SHDR chunk reader, the shader built-ins,
// shader asset names and the renderer's current-shader hooks.
#pragma once

// Called from Runner_InstallServices.
void Shader_InstallRunnerWiring();
