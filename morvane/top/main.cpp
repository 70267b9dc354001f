// The MORVANE program.
#include "morvane/top/program.h"

int main(int argc, char** argv) { return MorvaneMain(argc, argv); }
