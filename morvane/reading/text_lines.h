// The user's text files as DOS text mode reads them, the one reader every
// reader of them goes through: CR LF comes as one line feed, a lone CR
// stays a character, a Ctrl-Z ends the file (and stays its end: it is left
// unread, so every later read ends there too). On top of it, lines read
// into fixed buffers, and the words and numbers taken from them.
#pragma once

#include <cstddef>
#include <cstdio>

// The byte that ends a DOS text file.
inline constexpr int kDosEndOfFile = 0x1A;

// The next character of a byte source as DOS text mode gives it, or EOF at
// its end or its Ctrl-Z. A Source gives int Get() (a byte 0..255, or EOF)
// and void Unget(int c), which puts back the byte Get gave last; one byte
// is put back at most between two Gets.
template <class Source>
int DosTextGet(Source& s) {
    int c = s.Get();
    if (c == kDosEndOfFile) {
        s.Unget(c);
        return EOF;
    }
    if (c == '\r') {
        const int next = s.Get();
        if (next == '\n') return '\n';
        if (next != EOF) s.Unget(next);
    }
    return c;
}

// The same for a stdio stream of the file's raw bytes.
int DosTextGet(std::FILE* f);

// How a line is read beyond its `most` characters (ReadTextLine).
enum TextLineForm : unsigned {
    kTextLine = 0,  // at most `most` characters, the line feed among them
    kEndAdded = 1,  // a last line without its line feed gets one, room permitting
    // In pieces of `most` characters, the line feed after them: a line of
    // `most` characters keeps its line end, and a lone CR ends a line too
    // (read as a line feed). The buffer holds `most` + 2 bytes.
    kPieces = 2,
};

// Reads one line into `buf` (`most` + 1 bytes; see kPieces), up to and
// with its line feed, ended by a zero byte; the rest of a longer line is
// left for the next read, as a line of its own. Returns the characters
// read (a NUL byte among them counts like any other), or -1 at the end of
// the file or when a read failed (std::ferror tells which; the line the
// failure cut is not given).
int ReadTextLine(std::FILE* f, char* buf, int most, unsigned form);

// Reads and drops what ReadTextLine left of a line, up to and with its
// line feed. Returns the characters dropped; *marked, when given, tells
// whether `mark` was one of them.
long DropTextLine(std::FILE* f, int mark = EOF, bool* marked = nullptr);

// Copies the n-th word (1 = the first) of `line`, words being split by
// blanks, tabs and line ends, into `out` of `size` bytes. Returns its
// length, -1 when the line has no such word, or -2 when the word does not
// fit (`out` is then left empty).
int LineWord(const char* line, int n, char* out, std::size_t size);

// A word read as a decimal number: its leading digits, 0 when it starts
// with anything else, held at INT_MAX when larger ("3s" is 3).
int LeadingDigits(const char* word);
