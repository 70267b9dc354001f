// TAVERO's directory list and file list screens: the scrolling list view
// with its highlight bar, the selected lists it shows, and the two screens'
// key loops.
#pragma once

#include <cstdint>

#include "tavero/archive.h"
#include "tavero/screen.h"

// A scrolling list with a highlight bar over a selected list of entries.
struct ListView {
    ListEntry* Current;      // highlighted entry; nullptr when the list is empty
    int Index;               // position of Current in the selected list, from 0
    int PendingMove;         // entries to move at the next drawing
    bool Redraw;             // the next drawing redraws every row
    int Width;               // drawn width of a row: 42 directories, 80 files
    const ScreenArea* Area;  // the list area
    int Row;                 // row of Current within the area, from 1
    std::uint8_t HighlightForeground;
    std::uint8_t HighlightBackground;
};

constexpr int kDirectoryRowWidth = 42;
constexpr int kFileRowWidth = 80;

// The two views; ApplyColours gives both the "File list highlight" pair.
extern ListView DirectoryView;
extern ListView FileView;

// The selected lists: first entries and counts ("Count").
extern DirEntry* FirstSelectedDirectory;
extern int SelectedDirectoryCount;
extern FileEntry* FirstSelectedFile;
extern int SelectedFileCount;

// The complete list of the shown directory's files (nullptr: none shown).
extern FileEntry* ShownFiles;

// Screen texts.
extern const char* const DirectoryHeading;
extern const char* const FileHeading;
extern const char* const DirectoryLegend;
extern const char* const FileLegend;
extern const char* const ProgramTitle;  // "TAVERO 2.2"

// Whether an entry's date passes the date selection (string comparison;
// an empty selection passes everything).
bool PassesSelection(const char* date);

// Makes the selected list of directories from the complete list and resets
// the directory view on it; 4002 pending when none passes.
void BuildDirectoryView();
// The same for the shown directory's files; 4003 pending when none passes.
void BuildFileView();
// Links the selected files of a complete file list (first entry, or
// nullptr) and counts them; returns the first selected file.
FileEntry* SelectFiles(FileEntry* first, int* count);

// Moves the current entry by n entries without drawing; sets the redraw flag.
void MoveView(ListView* view, int n);
// Applies the pending move and draws what changed.
void DrawView(ListView* view);
// Applies a navigation key (drawing at once) and returns the key.
std::uint16_t ViewKey(ListView* view, std::uint16_t key);

// Loads a directory's files and makes them the file list, moving the
// directory view by n (-1, 0 or +1). Returns 0 or the loader's status.
std::uint16_t ShowDirectory(DirEntry* directory, int n);
// Frees the shown directory's files.
void FreeShownFiles();

// The directory list screen's key loop. Returns when F10 is pressed, or
// when no key can ever come (tests); DirectoryListScreen then ends the
// viewer.
void DirectoryListLoop();
// Runs the directory list screen until the viewer ends.
[[noreturn]] void DirectoryListScreen();
// The file list screen, until Esc; returns true when F10 asked to end the
// viewer (or no key can ever come).
bool FileListScreen();
