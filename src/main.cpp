// The runner's process entry. Start-up, the restart loop and the frame loop
// live in the runner library; this file only hands over the arguments.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::printf("runner: no game loader is built yet\n");
  return 0;
}
