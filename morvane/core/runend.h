// What ended a run of MORVANE, and the exit status that says so for an
// unattended run: with MORVANE_STATUS=1 in the environment the orderly
// end leaves with one of the statuses below; without it, with 0 as it
// always did. Start-up failures keep their own statuses either way.
#pragma once

// The reasons a run is given up, as the parts that give it up note them.
enum RunEndReason {
    RUN_CARRIER_LOST = 1,       // the carrier was lost after logon
    RUN_REDIALS_EXHAUSTED = 2,  // the dial loop reached MaxRetries
    RUN_SEVERE_ERROR = 3,       // a severe error ended the run
    RUN_LOGON_REFUSED = 4,      // the host refused the user name or password
};

// The exit statuses of MORVANE_STATUS=1, weightiest first: a signal, then
// the reason noted first, then failed tasks, else 0.
inline constexpr int kStatusDone = 0;          // every line of the agenda done
inline constexpr int kStatusTasksFailed = 20;  // done, but ERROR.LOG got entries, a file did not come home,
                                               // or a log or list was not kept whole
inline constexpr int kStatusCarrierLost = 21;
inline constexpr int kStatusRedialsExhausted = 22;
inline constexpr int kStatusSevereError = 23;  // also a bad setting that ended the run
inline constexpr int kStatusLogonRefused = 24;
inline constexpr int kStatusSignalBase = 128;  // + the signal (SIGHUP 129, SIGINT 130, SIGTERM 143)

// Notes why the run is being given up; the first reason noted stands.
void NoteRunEnd(int reason);
// Notes one entry written to ERROR.LOG during this run.
void NoteErrorEntry();
// Notes one file the agenda asked for that did not come home.
void NoteFileNotHome();
// The exit status of the orderly end: 0 unless MORVANE_STATUS is "1",
// then the one of the table above that applies. A run abandoned with
// ErrorMessage set and no reason noted counts as a severe error.
int RunExitStatus();
// Forgets the reasons and entries noted (start values, tests).
void ResetRunEnd();
