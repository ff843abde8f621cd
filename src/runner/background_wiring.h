// The runner's side of backgrounds: the BGND chunk reader, the background
// textures of graphics start-up, the lookups of room drawing, rooms,
// tilemaps, the built-in variables, the texture built-ins and asset names,
// and URL loads through the HTTP service.
#pragma once
#include <cstdint>

// Called from Runner_InstallServices.
void Background_InstallRunnerWiring();

struct HTTP_REQ_CONTEXT;
// The bytes of a finished image request's body that arrived (0: none).
int32_t UrlLoad_BodySize(const HTTP_REQ_CONTEXT* record);
