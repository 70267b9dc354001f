// The on-line hot keys.
#pragma once

// Takes one BIOS key code and returns it; acts on the hot keys it knows.
int proc_keypress(int key);
