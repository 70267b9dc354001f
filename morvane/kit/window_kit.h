// The text-window kit: framed windows, titles, writes, a pick list and the
// clock text, drawn into the PC screen.
#pragma once

using WINDOW_HANDLE = int;  // 0 is no window

// Starts the kit: shows the screen in the terminal (a renderer, unless one
// already runs). CloseWindowKit closes every window and hands the terminal back.
void TCXLINIT();
void CloseWindowKit();
// Names the kit's help-text file (need not exist); HelpFileName gives it back.
void MSGFILE(const char* name);
const char* HelpFileName();
WINDOW_HANDLE WOPEN(int r1, int c1, int r2, int c2, int frame, int frameattr, int textattr);
void WTITLEV(int, int, const char* text, int pos, int attr);
void WPUTS(const char* text);
void WSETTXT(int attr);
void WPRTCEN(int row, int attr, const char* text);
void WPRTC(int row, int col, int attr, int ch);
void WACTIV(WINDOW_HANDLE handle);
void WCLOSE(int, int);
void WCLOSEALL();
// Moves the active window's top edge to `row` (down to its bottom edge at
// most); only the top line and the sides are drawn again.
void WGROWV(int, int, int row, int);
// Draws again n cells of a window's frame line from (row, col), as its
// frame and title show them there (after something was written over them).
void RedrawFrame(WINDOW_HANDLE handle, int row, int col, int n);
void VPUTS(int row, int col, const char* text, int attr);
// Pick list over the null-terminated array `list`, each entry shown up to
// its line end; index chosen or -1 (Esc).
int SELSTR(int r1, int c1, int r2, int c2, int frame, int frameattr, int textattr, int barattr, const char* const* list,
           int, int, int);
// A new string (malloc'd, the caller frees) of n characters of s from start.
char* STRMID(const char* s, int start, int n);
// The current time as "HH:MM:SS" in a static buffer.
const char* SYSTIME(int);
// The active window (0 when none).
WINDOW_HANDLE ActiveWindow();
