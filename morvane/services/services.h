// The agenda's other host jobs: scripts, archie, mass mail, Usenet
// binaries, the built-in list requests, finger and the mail packet.
// Each entry point returns 1 when it carried the job out and 0 when it
// did not: the job's file could not be read or gave nothing to do, or the
// job ended as its host dialogue ends a failure (a status line, and the
// error log where the user must act, then say so). The agenda interpreter
// does its own follow-up steps (a login line's DontLogin, archie's
// "quit") only after a 1.
#pragma once

// Runs a script file of host-dialogue commands ("run " and "login " lines).
int RunScript(const char* scrfile);
// Runs the archie searches of a request file.
int Archie(const char* ArchFile);
// Mails the letter of a mail file to its list of recipients.
int MailSend(const char* mailfile);
// Fetches and decodes a Usenet binary: 1 when the file was decoded on the
// account and entered in the fetched-file list, else 0.
int DecodeUsenet(const char* Group, const char* FileId);
// One of the four built-in list requests (Type 1 to 4).
int SpecialFunction(const char* special, int Type, int Args);
// A finger line of the agenda, captured to the finger capture file.
int FingerRequest(const char* line);
// A "uqwk" line: packs the mail on the host and receives the packet.
int MailPacket(const char* line);
