// TAVERO's list views and its directory list and file list screens.
#include "tavero/lists.h"

#include <cstdio>
#include <cstring>

#include "tavero/commands.h"
#include "tavero/config.h"
#include "tavero/help.h"

ListView DirectoryView = {nullptr, 0, 0, true, kDirectoryRowWidth, &ListArea, 1, 0, 3};
ListView FileView = {nullptr, 0, 0, true, kFileRowWidth, &ListArea, 1, 0, 3};

DirEntry* FirstSelectedDirectory = nullptr;
int SelectedDirectoryCount = 0;
FileEntry* FirstSelectedFile = nullptr;
int SelectedFileCount = 0;
FileEntry* ShownFiles = nullptr;

const char* const DirectoryHeading = "Directory name            Newest   Files";
const char* const FileHeading = "File name       Size  T  Date    Description";
const char* const DirectoryLegend = "F1-Help  F2-Select  F5-Find  F6-Next  F9-Color  F10-Exit";
const char* const FileLegend = "F1-Help  F2-Select  F5-Find  F6-Next  F7-Write  F8-Close  F9-Color  F10-Exit";
const char* const ProgramTitle = "TAVERO 2.2";

namespace {

// Moves to the very first or last entry: more steps than any list holds
// (a directory list is not limited to the 31,000 of a 16-bit move, and a
// directory may hold up to 32,767 files).
constexpr int kFarMove = 1 << 30;

// Resets a view onto the first entry of its selected list.
void ResetView(ListView* view, ListEntry* first, int width) {
    view->Current = first;
    view->Index = 0;
    view->PendingMove = 0;
    view->Row = 1;
    view->Redraw = true;
    view->Width = width;
    view->Area = &ListArea;
}

// The first entry of the selected list a view shows.
ListEntry* FirstOf(const ListView* view) {
    return view == &DirectoryView ? static_cast<ListEntry*>(FirstSelectedDirectory)
                                  : static_cast<ListEntry*>(FirstSelectedFile);
}

// Draws one row of a view: a blank and the entry's display line, padded
// or cut to the view's width; blanks when there is no entry.
void DrawRow(const ListView* view, const ListEntry* entry, int row) {
    char text[kFileRowWidth + 1];
    int width = view->Width > kFileRowWidth ? kFileRowWidth : view->Width;
    std::snprintf(text, sizeof text, " %-*.*s", width - 1, width - 1, entry ? entry->Text : "");
    const ScreenArea& a = *view->Area;
    bool lit = entry && entry == view->Current;
    WriteText(a.FirstRow + row - 1, 1, lit ? view->HighlightForeground : a.Foreground,
              lit ? view->HighlightBackground : a.Background, text);
}

// The upper-cased first character of an entry's display line.
int FirstLetter(const ListEntry* e) {
    int c = static_cast<unsigned char>(e->Text[0]);
    return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

// The move of a letter jump: to the next entry whose line begins with the
// key's letter, wrapping at the end; 0 when none does.
int LetterMove(const ListView* view, std::uint16_t key) {
    int c = key & 0xFF;
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    int index = view->Index + 1;
    const ListEntry* e = view->Current->SelNext;
    for (;; ++index) {
        if (!e) {
            e = FirstOf(view);
            index = 0;
        }
        if (e == view->Current) return 0;
        if (FirstLetter(e) == c) return index - view->Index;
        e = e->SelNext;
    }
}

// PgDn: to the last entry when less than the rest of the window follows,
// else a window further on (from row 1), the current entry on the top row.
int PageDown(ListView* view) {
    int height = view->Area->Height;
    int need = height - view->Row + 1;
    int after = 0;
    for (const ListEntry* e = view->Current->SelNext; e && after < need; e = e->SelNext) ++after;
    if (after < need) return kFarMove;
    if (view->Row == 1) {
        for (int i = 0; i < height; ++i) view->Current = view->Current->SelNext;
        view->Index += height;
    }
    view->Row = 1;
    view->Redraw = true;
    return 0;
}

// The directory the file list shows.
const DirEntry* ShownDirectory() { return static_cast<const DirEntry*>(DirectoryView.Current); }

// The status line of a list screen.
void ShowListStatus(const char* title, int count, const ListView* view) {
    if (DateSelection[0]) {
        ShowStatus("%-26s  Count: %-5d  Current: %-5d  Select: %s", title, count, view->Index + 1, DateSelection);
    } else {
        ShowStatus("%-26s  Count: %-5d  Current: %-5d", title, count, view->Index + 1);
    }
}

// Ctrl-PgUp / Ctrl-PgDn: shows the previous or next selected directory.
void StepDirectory(int n) {
    ListEntry* current = DirectoryView.Current;
    ListEntry* target = current ? (n < 0 ? current->SelPrev : current->SelNext) : nullptr;
    if (!target) {
        PendingStatus = StatusNoMoreDirectories;
        return;
    }
    std::uint16_t st = ShowDirectory(static_cast<DirEntry*>(target), n);
    if (st) PendingStatus = st;
}

}  // namespace

// Whether a date passes the date selection.
bool PassesSelection(const char* date) { return !DateSelection[0] || std::strcmp(date, DateSelection) >= 0; }

// Builds the selected list of directories and resets the directory view.
void BuildDirectoryView() {
    DirEntry* first = nullptr;
    DirEntry* last = nullptr;
    int count = 0;
    for (DirEntry* d = FirstDirectory; d; d = d->Next) {
        d->SelPrev = d->SelNext = nullptr;
        if (!PassesSelection(d->Newest)) continue;
        d->SelPrev = last;
        if (last) last->SelNext = d;
        else first = d;
        last = d;
        ++count;
    }
    FirstSelectedDirectory = first;
    SelectedDirectoryCount = count;
    if (count == 0) PendingStatus = StatusNoDirectories;
    ResetView(&DirectoryView, first, kDirectoryRowWidth);
}

// Links the selected files of a complete list and counts them.
FileEntry* SelectFiles(FileEntry* first, int* count) {
    FileEntry* head = nullptr;
    FileEntry* last = nullptr;
    int n = 0;
    for (FileEntry* f = first; f; f = f->Next) {
        f->SelPrev = f->SelNext = nullptr;
        if (!PassesSelection(f->Date)) continue;
        f->SelPrev = last;
        if (last) last->SelNext = f;
        else head = f;
        last = f;
        ++n;
    }
    *count = n;
    return head;
}

// Builds the selected list of the shown files and resets the file view.
void BuildFileView() {
    FirstSelectedFile = SelectFiles(ShownFiles, &SelectedFileCount);
    if (SelectedFileCount == 0) PendingStatus = StatusNoFiles;
    ResetView(&FileView, FirstSelectedFile, kFileRowWidth);
}

// Steps the current entry without drawing.
void MoveView(ListView* view, int n) {
    if (n == 0 || !view->Current) return;
    view->Redraw = true;
    int height = view->Area->Height;
    for (; n < 0 && view->Current->SelPrev; ++n) {
        view->Current = view->Current->SelPrev;
        --view->Index;
        if (view->Row > 1) --view->Row;
    }
    for (; n > 0 && view->Current->SelNext; --n) {
        view->Current = view->Current->SelNext;
        ++view->Index;
        if (view->Row < height) ++view->Row;
    }
}

// Applies the pending move: the highlight moves inside the window while it
// can, else the window scrolls; large moves redraw every row.
void DrawView(ListView* view) {
    int height = view->Area->Height;
    int m = view->PendingMove;
    view->PendingMove = 0;
    if (!view->Current) {
        ClearArea(*view->Area);
        return;
    }
    int s = view->Row;
    ListEntry* top = view->Current;
    ListEntry* old = view->Current;
    int old_row = view->Row;
    int d = 0, k = 0;
    bool upwards = false;
    if (m < 0) {
        for (; m < 0 && view->Current->SelPrev; ++m, ++d) {
            if (s > 1) --s;
            else ++k;
            view->Current = view->Current->SelPrev;
            --view->Index;
        }
        view->Row = s;
        top = view->Current;
    }
    if (m > 0) {
        for (; m > 0 && view->Current->SelNext; --m, ++d) {
            if (view->Row < height) {
                ++view->Row;
            } else {
                ++k;
                if (s > 1) --s;
                else top = top->SelNext;
            }
            view->Current = view->Current->SelNext;
            ++view->Index;
        }
        upwards = true;
    }
    if (view->Redraw) {
        view->Redraw = false;
        k = 0;
        int back = 0;
        while (back < s - 1 && top->SelPrev) {
            top = top->SelPrev;
            ++back;
        }
        view->Row -= s - 1 - back;  // fewer entries above than rows: keep the bar on its entry
        s = 1;
        d = height;
    }
    if (d == 0) return;
    if (k > 0 && k < height) {
        DrawRow(view, old, old_row);
        ScrollArea(*view->Area, 1, k, upwards);
    }
    for (; d >= 0 && s <= height; ++s, --d) {
        DrawRow(view, top, s);
        if (top) top = top->SelNext;
    }
}

// Applies a navigation key to a view and returns the key.
std::uint16_t ViewKey(ListView* view, std::uint16_t key) {
    if (!view->Current) return key;
    int move = 0;
    bool paged = false;
    switch (key) {
    case KeyHome: move = -kFarMove; break;
    case KeyEnd: move = kFarMove; break;
    case KeyUp: move = -1; break;
    case KeyDown: move = 1; break;
    case KeyPgUp: move = view->Row != 1 ? 1 - view->Row : -view->Area->Height; break;
    case KeyPgDn:
        move = PageDown(view);
        paged = move == 0;
        break;
    default: move = LetterMove(view, key); break;
    }
    if (move != 0 || paged) {
        view->PendingMove = move;
        DrawView(view);
    }
    return key;
}

// Frees the shown directory's files and empties the file list.
void FreeShownFiles() {
    FreeFiles(ShownFiles);
    ShownFiles = nullptr;
    FirstSelectedFile = nullptr;
    SelectedFileCount = 0;
    ResetView(&FileView, nullptr, kFileRowWidth);
}

// Loads a directory's files and makes them the file list.
std::uint16_t ShowDirectory(DirEntry* directory, int n) {
    FileEntry* first = nullptr;
    std::uint16_t st = LoadDirectoryFiles(directory, &first);
    if (st) return st;
    MoveView(&DirectoryView, n);
    FreeShownFiles();
    ShownFiles = first;
    BuildFileView();
    return 0;
}

// The file list screen's key loop.
bool FileListScreen() {
    bool full = true;
    for (;;) {
        if (full) {
            ShowHeading(FileHeading);
            ClearArea(ListArea);
            FileView.Redraw = true;
            full = false;
        }
        DrawView(&FileView);
        ShowLegend(FileLegend);
        std::uint16_t key;
        for (;;) {
            ShowListStatus(ShownDirectory()->Name, SelectedFileCount, &FileView);
            key = ViewKey(&FileView, ReadCommandKey());
            if (key == 0 || key == KeyF10) return true;
            if (key == KeyEsc) {
                FreeShownFiles();
                return false;
            }
            if (key == KeyF8) CloseLog();
            else if (key == KeyF1 || key == KeyF2 || (key >= KeyF5 && key <= KeyF7) || key == KeyF9 ||
                     key == KeyCtrlPgUp || key == KeyCtrlPgDn)
                break;
        }
        switch (key) {
        case KeyF1:
            HelpScreens(FileListHelp, 71);
            full = true;
            break;
        case KeyF2: SelectCommand(FromFileList); break;
        case KeyF5: FindCommand(FromFileList); break;
        case KeyF6: NextCommand(FromFileList); break;
        case KeyF7: WriteCommand(); break;
        case KeyF9:
            ColourScreen();
            full = true;
            break;
        case KeyCtrlPgUp: StepDirectory(-1); break;
        default: StepDirectory(+1); break;
        }
    }
}

// The directory list screen's key loop, until F10.
void DirectoryListLoop() {
    ViewerRunning = true;
    BuildDirectoryView();
    bool full = true;
    for (;;) {
        if (full) {
            ShowHeading(DirectoryHeading);
            ClearArea(ListArea);
            DirectoryView.Redraw = true;
            full = false;
        }
        DrawView(&DirectoryView);
        ShowLegend(DirectoryLegend);
        std::uint16_t key;
        for (;;) {
            ShowListStatus(ProgramTitle, SelectedDirectoryCount, &DirectoryView);
            key = ViewKey(&DirectoryView, ReadCommandKey());
            if (key == 0 || key == KeyF10) return;
            if (key == KeyEnter && DirectoryView.Current) {
                std::uint16_t st = ShowDirectory(static_cast<DirEntry*>(DirectoryView.Current), 0);
                if (st == 0) break;
                PendingStatus = st;
            } else if (key == KeyF1 || key == KeyF2 || key == KeyF5 || key == KeyF6 || key == KeyF9) {
                break;
            }
        }
        bool opened = false;
        switch (key) {
        case KeyEnter: opened = true; break;
        case KeyF1:
            HelpScreens(DirectoryListHelp, 51);
            full = true;
            break;
        case KeyF2: SelectCommand(FromDirectoryList); break;
        case KeyF5:
            FindCommand(FromDirectoryList);
            opened = PendingStatus == 0;
            break;
        case KeyF6:
            NextCommand(FromDirectoryList);
            opened = PendingStatus == 0;
            break;
        default:
            ColourScreen();
            full = true;
            break;
        }
        if (opened) {
            if (FileListScreen()) return;
            full = true;
        }
    }
}

// Runs the directory list screen; the viewer ends from here.
void DirectoryListScreen() {
    DirectoryListLoop();
    EndViewer();
}
