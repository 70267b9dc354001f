// Fuzz target: the mail file reader. Aborts when the recipient or line
// table is not ended by its null entry or overflows its room, or the
// subject or an address loses its terminator or its 39-character limit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "morvane/services/service_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = ::fmemopen(const_cast<std::uint8_t*>(data), size, "r");
    if (!f) return 0;
    static MailRequest r;
    ReadMailFile(f, &r);
    std::fclose(f);
    if (r.NumRecs < 0 || r.NumRecs > kMailRecs - 1 || r.Recs[r.NumRecs]) std::abort();
    if (r.NumLines < 0 || r.NumLines > kMailLines - 1 || r.Lines[r.NumLines]) std::abort();
    for (int i = 0; i < r.NumRecs; ++i) {
        std::size_t len = ::strnlen(r.Recs[i], kMailWord);
        if (len == 0 || len >= kMailWord) std::abort();
        if (std::strpbrk(r.Recs[i], " \t\r\n")) std::abort();
    }
    for (int i = 0; i < r.NumLines; ++i)
        if (::strnlen(r.Lines[i], kServiceLineMax + 2) > kServiceLineMax + 1) std::abort();
    if (::strnlen(r.Subject, kMailWord) >= kMailWord) std::abort();
    if (r.ToLines < r.NumRecs + r.ExtraRecs + r.LongRecs) std::abort();
    return 0;
}
