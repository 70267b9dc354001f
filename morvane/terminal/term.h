// Terminal mode: the user talks to the host directly.
#pragma once

// Runs terminal mode until the user leaves it (Alt-X or Alt-Q).
// Noises: 99 stand-alone (/TERM), 0 quiet, other values sound the alarm.
void GoToTerminal(int Noises);
