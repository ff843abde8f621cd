// The runner's process entry. The restart loop, start-up and shutdown live in
// the runner library; this file only hands over the arguments.
#include "runner/runner_state.h"

int main(int argc, char** argv) { return Runner_Main(argc, argv); }
