// One source of a layer that includes one header (PROBE_HEADER): the layer
// tests build it against a layer's library to show which includes that
// library lets through.
#include PROBE_HEADER

int layer_probe();
int layer_probe() { return 0; }
