#include "platform/event_pump.h"

#include <SDL.h>

namespace {

bool s_started;

}  // namespace

void EventPump_Init() {
  if (s_started) return;
  s_started = SDL_InitSubSystem(SDL_INIT_EVENTS) == 0;
}

bool EventPump_Pump() {
  if (!s_started) return false;
  bool quit = false;
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) {
    if (event.type == SDL_QUIT) {
      quit = true;
      // The rest of the queue stays for the next pump, as a quit ends the
      // drain at once.
      break;
    }
  }
  return quit;
}

void EventPump_Shutdown() {
  if (!s_started) return;
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
  s_started = false;
}
