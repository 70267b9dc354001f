// The MORVANE program.
#include "morvane/core/core.h"

int main(int argc, char** argv) { return MorvaneMain(argc, argv); }
