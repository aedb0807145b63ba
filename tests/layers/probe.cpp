// Compiled with a layer's include folders: whether the header named by KORVEL_PROBE_HEADER is
// within that layer's reach.
#include KORVEL_PROBE_HEADER

int korvel_probe_reached_header = 0;
