// Fuzz target: TAVERO's index file. The input, after the header of a fixed
// data file (or, when its first byte is odd, as the whole file), is the
// index read at start. Aborts when the start gives anything but a loaded
// list or one of the index outcomes, or when a loaded list holds a record
// that does not fit the data file, its directories cannot be loaded, or
// its last directory lacks some of its lines.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "pc/clock.h"
#include "pc/dos.h"
#include "tavero/archive.h"
#include "tavero/screen.h"

namespace {

std::string g_dir;  // the scratch directory of the data and index files

// A file of the scratch directory.
std::string in_dir(const char* name) { return g_dir + "/" + name; }

const char kList[] =
    "\"SimTel/\",\"a/\",\"ONE.ZIP\",1,100,8,920101,\"first\"\r\n"
    "\"SimTel/\",\"a/\",\"TWO.ZIP\",1,200,8,930101,\"second\"\r\n"
    "\"SimTel/\",\"b/\",\"SIX.ZIP\",1,300,8,940101,\"third\"\r\n";

std::string g_header;  // the header a valid index of kList carries

// Writes the data file and a scratch directory once; no key ever comes, so
// the rewrite question is answered no.
void set_up() {
    static bool done = false;
    if (done) return;
    done = true;
    static pc::ManualClock clock;
    pc::set_clock(&clock);
    char templ[] = "/tmp/tavero-index-fuzz-XXXXXX";
    if (!::mkdtemp(templ)) std::abort();
    g_dir = templ;
    std::FILE* f = std::fopen(in_dir("SIMIBM.IDX").c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(kList, 1, sizeof kList - 1, f);
    std::fclose(f);
    std::optional<pc::FileInfo> info = pc::find_first(in_dir("SIMIBM.IDX"));
    if (!info) std::abort();
    g_header = "TAVERO01";
    for (int i = 0; i < 2; ++i) g_header += static_cast<char>(info->time >> (8 * i));
    for (int i = 0; i < 2; ++i) g_header += static_cast<char>(info->date >> (8 * i));
    for (int i = 0; i < 4; ++i) g_header += static_cast<char>(info->size >> (8 * i));
    SetUpScreenFor(25, 80);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    set_up();
    std::string index;
    if (size > 0 && (data[0] & 1)) index.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    else index = g_header + std::string(reinterpret_cast<const char*>(data) + (size ? 1 : 0), size ? size - 1 : 0);
    std::FILE* f = std::fopen(in_dir("SIMIBM.X").c_str(), "wb");
    if (!f) std::abort();
    if (!index.empty()) std::fwrite(index.data(), 1, index.size(), f);
    std::fclose(f);

    std::snprintf(DataPath, sizeof DataPath, "%s", in_dir("SIMIBM.IDX").c_str());
    std::snprintf(IndexPath, sizeof IndexPath, "%s", in_dir("SIMIBM.X").c_str());
    FileRole role = ReadingData;
    std::uint16_t st = StartArchive(&role);
    if (st == StatusCanceled) {  // 3001 or 3002, and no to the rewrite
        if (role != ReadingIndex || FirstDirectory) std::abort();
    } else if (st == StatusIndexEmpty) {
        if (role != ReadingIndex || FirstDirectory) std::abort();
    } else if (st == 0) {
        std::uint64_t floor = 0;
        for (DirEntry* d = FirstDirectory; d; d = d->Next) {
            if (!std::memchr(d->Name, 0, sizeof d->Name) || !std::memchr(d->Newest, 0, sizeof d->Newest)) std::abort();
            if (d->Count <= 0 || d->Offset < floor || d->Offset >= sizeof kList - 1) std::abort();
            floor = static_cast<std::uint64_t>(d->Offset) + static_cast<std::uint64_t>(d->Count);
            if (std::strlen(d->Text) > 40) std::abort();
            FileEntry* first = nullptr;
            if (LoadDirectoryFiles(d, &first) != 0) std::abort();
            int n = 0;
            for (FileEntry* e = first; e; e = e->Next) ++n;
            if (n > d->Count) std::abort();
            // A loaded index reaches the end of the data: its last
            // directory has all its lines.
            if (!d->Next && n != d->Count) std::abort();
            FreeFiles(first);
        }
    } else {
        std::abort();
    }
    CloseArchive();
    return 0;
}
