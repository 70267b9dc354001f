// The MORVANE program.
#include "morvane/main/program.h"

int main(int argc, char** argv) { return MorvaneMain(argc, argv); }
