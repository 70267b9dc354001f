// What the host services share: the capture of host text into a file, and
// checks of the words typed to the host.
#pragma once

#include <cstddef>

namespace services {

// The capture of host text into a file. While a capture is open, every
// byte received is written to it as it came (in text mode with each line
// end a CR LF), through the
// program's capture stream `cap`. A capture holds at most kCaptureBytes
// and runs at most kCaptureSeconds program seconds: an answer that goes on
// past either limit ends the wait that takes it in (as F6 does), and the
// file keeps everything received up to there.
inline constexpr long kCaptureBytes = 1L << 20;
inline constexpr int kCaptureSeconds = 300;

// Opens `name` (a DOS path) as the capture file, replacing an earlier
// file of that name. When it cannot be created, a status line says so and
// nothing is captured; false then. A capture in text mode stores a line
// feed the host sends alone as CR LF (its own CR LF stays as it came);
// `seconds` replaces kCaptureSeconds for a capture of many answers.
bool OpenCapture(const char* name, bool text_mode = false, int seconds = kCaptureSeconds);
// Closes the capture file; afterwards capturing stops. A capture cut at
// one of its limits is reported on the status line, and the host program
// still sending is stopped with an interrupt (Ctrl-C) and a pause.
void EndCapture();

// True when `word` holds only the characters of `allowed`, is 1 to
// `longest` characters long and does not start with '-' (so that no
// program on the account takes it for an option).
bool PlainWord(const char* word, const char* allowed, std::size_t longest);

}  // namespace services
