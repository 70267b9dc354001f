// Fuzz target: TAVERO's list lines. The input is a data file: every line
// goes through ParseListLine, and the whole file through the index build
// and the loading of each directory's files, whose entries must equal what
// ParseListLine makes of the same line. Aborts when a field runs past its
// room, a display line is not 79 characters, a count or offset is wrong,
// or the two parses disagree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "pc/clock.h"
#include "tavero/archive.h"
#include "tavero/screen.h"

namespace {

std::string g_dir;  // the scratch directory of the data and index files

// A file of the scratch directory.
std::string in_dir(const char* name) { return g_dir + "/" + name; }

// A text field is terminated within its room.
void check_field(const char* text, std::size_t room) {
    if (!std::memchr(text, '\0', room)) std::abort();
}

// The list-line fields worked out character by character, as the format
// describes them: the model the viewer's parser must agree with.
struct Model {
    std::string fields[8];
};
Model model_of(const std::string& line) {
    static const int rooms[8] = {24, 24, 12, 2, 7, 1, 6, 46};
    Model m;
    std::size_t at = 0;
    for (int f = 0; f < 8; ++f) {
        bool quoting = false;
        int room = f == 1 ? 24 - static_cast<int>(m.fields[0].size()) : rooms[f];
        for (; at < line.size(); ++at) {
            char c = line[at];
            if (c == '"') {
                quoting = !quoting;
                continue;
            }
            if (c == ',' && !quoting) {
                ++at;
                break;
            }
            if (static_cast<int>(m.fields[f].size()) < room) m.fields[f] += c;
        }
    }
    m.fields[0] += m.fields[1];
    return m;
}

// An entry holds exactly the model's fields.
void check_model(const FileEntry& e, const Model& m) {
    const char* got[8] = {e.Directory, nullptr, e.Name, e.Field4, e.Size, e.Type, e.Date, e.Description};
    for (int f = 0; f < 8; ++f)
        if (got[f] && m.fields[f] != got[f]) std::abort();
}

// Every field of an entry fits, and its display line is 79 characters.
void check_entry(FileEntry* e) {
    check_field(e->Directory, sizeof e->Directory);
    check_field(e->Name, sizeof e->Name);
    check_field(e->Field4, sizeof e->Field4);
    check_field(e->Size, sizeof e->Size);
    check_field(e->Type, sizeof e->Type);
    check_field(e->Date, sizeof e->Date);
    check_field(e->Description, sizeof e->Description);
    MakeFileLine(e);
    if (std::strlen(e->Line) != 79 || e->Text != e->Line) std::abort();
}

// The data's lines as the viewer reads them: split at LF, a CR before the
// LF dropped, at most 254 characters, NUL and CR as blanks, up to a line
// that begins with Ctrl-Z.
std::vector<std::string> lines_of(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < size) {
        std::size_t end = start;
        while (end < size && data[end] != '\n') ++end;
        std::string line(reinterpret_cast<const char*>(data) + start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > 254) line.resize(254);
        if (!line.empty() && line[0] == 26) break;
        for (char& c : line)
            if (c == '\0' || c == '\r') c = ' ';
        out.push_back(line);
        start = end + 1;
    }
    return out;
}

// Sets up a scratch directory and a headless screen once.
void set_up() {
    static bool done = false;
    if (done) return;
    done = true;
    static pc::ManualClock clock;
    pc::set_clock(&clock);
    char templ[] = "/tmp/tavero-parse-fuzz-XXXXXX";
    if (!::mkdtemp(templ)) std::abort();
    g_dir = templ;
    SetUpScreenFor(25, 80);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    set_up();
    std::vector<std::string> lines = lines_of(data, size);
    std::vector<FileEntry> parsed(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::memset(&parsed[i], 0x55, sizeof parsed[i]);
        ParseListLine(lines[i].c_str(), &parsed[i]);
        check_entry(&parsed[i]);
        check_model(parsed[i], model_of(lines[i]));
    }

    std::FILE* f = std::fopen(in_dir("SIMIBM.IDX").c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::remove(in_dir("SIMIBM.X").c_str());
    std::snprintf(DataPath, sizeof DataPath, "%s", in_dir("SIMIBM.IDX").c_str());
    std::snprintf(IndexPath, sizeof IndexPath, "%s", in_dir("SIMIBM.X").c_str());
    FileRole role = ReadingData;
    std::uint16_t st = StartArchive(&role);
    if (lines.empty()) {
        if (st != StatusDataEmpty) std::abort();
        CloseArchive();
        return 0;
    }
    if (st != 0) std::abort();

    std::size_t line = 0;
    std::uint32_t last_offset = 0;
    for (DirEntry* d = FirstDirectory; d; d = d->Next) {
        if (d->Count <= 0 || d->Offset > size || (d != FirstDirectory && d->Offset <= last_offset)) std::abort();
        last_offset = d->Offset;
        FileEntry* first = nullptr;
        if (LoadDirectoryFiles(d, &first) != 0) std::abort();
        int n = 0;
        for (FileEntry* e = first; e; e = e->Next, ++n, ++line) {
            if (line >= lines.size()) std::abort();
            check_entry(e);
            const FileEntry& p = parsed[line];
            if (std::strcmp(e->Line, p.Line) || std::strcmp(e->Directory, p.Directory) ||
                std::strcmp(e->Directory, d->Name) || std::strcmp(e->Field4, p.Field4))
                std::abort();
            if (std::strcmp(e->Date, d->Newest) > 0) std::abort();
        }
        FreeFiles(first);
        if (n != d->Count) std::abort();
    }
    if (line != lines.size()) std::abort();
    CloseArchive();
    return 0;
}
