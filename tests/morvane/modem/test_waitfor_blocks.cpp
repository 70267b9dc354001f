// Host text taken by waitfor a block at a time gives what the same bytes
// give one at a time through proc_rxch: the same match, at the same byte,
// the same screen (both pages, cursor), activity log and listing capture,
// and the bytes after the match left on the line, however the text is cut
// into arrivals.
#include <cctype>
#include <random>

#include "support/morvane/fixture.h"

namespace {

using coretest::CoreTest;
using coretest::ReadFile;

// Everything host text leaves behind that can be looked at.
struct Outcome {
    std::string screen;   // both pages, cell by cell, and the cursor
    std::string log;      // MORVANE.LOG as on disk
    std::string listing;  // AABBCC.DD
    int ansiseq = 0;
    bool operator==(const Outcome&) const = default;
};
void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "log of " << o.log.size() << " bytes ending \""
        << o.log.substr(o.log.size() - std::min<std::size_t>(o.log.size(), 80)) << "\", listing of " << o.listing.size()
        << " bytes, v_ansiseq " << o.ansiseq << ", page 0:\n";
    for (std::size_t r = 0; r < 25; ++r) {
        for (std::size_t col = 0; col < 80; ++col) *os << o.screen[(r * 80 + col) * 2];
        *os << '\n';
    }
    *os << "cursor " << o.screen.substr(2 * 2 * 25 * 80);
}

struct StreamCase {
    const char* title;
    std::string host;
    std::vector<const char*> patterns;
    long log_limit = kDefaultLogHostLimit;
    int ansi = 1;
};

// A directory listing of `lines` lines, every seventh with a bold name.
std::string Listing(int lines) {
    std::string out;
    char line[160];
    for (int i = 0; i < lines; ++i) {
        const char* bold = i % 7 == 0 ? "\x1b[1m" : "";
        const char* plain = i % 7 == 0 ? "\x1b[0m" : "";
        std::snprintf(line, sizeof line, "-rw-r--r--   1 ftp      ftp     %8d Jan 12  1994 %sfile%06d.zip%s\r\n",
                      (i * 7919) % 10000000, bold, i, plain);
        out += line;
    }
    return out;
}

const std::vector<const char*> kTen = {"CONNECT",           "BUSY",         "NO CARRIER",    "ERROR",  "NO DIALTONE",
                                       "Transfer complete", "No such file", "Not connected", "login:", "END-OF-STREAM"};

// The longest pattern, a byte longer than the window, matches once its
// first 512 bytes came.
const std::string kLong(513, 'p');

const StreamCase kStreams[] = {
    {"a long listing through the ring's wrap and the log's buffer, the marker at its end, "
     "text after it left",
     Listing(300) + "END-OF-STREAM\r\nafter the marker\r\n", kTen},
    {"ten patterns, one ending inside another's text", "xx BUSY CONNECTED\r\nmore", kTen},
    {"the first pattern in list order wins on the same byte", "...CONNECT...", {"CONNECT", "NECT", "ECT"}},
    {"a shorter pattern completed first wins over an earlier one in the list",
     "log in please\r\nlogin: ",
     {"Password:", "in"}},
    {"mixed case and a pattern at byte 64 of the stream", std::string(57, '.') + "LoGiN:" + "rest", {"login:"}},
    {"a pattern ending at byte 65", std::string(58, '.') + "LoGiN:" + "rest", {"login:"}},
    {"sequences, controls and 8-bit bytes around the match",
     "A\x1b[1;31mred\x1b[0m\tTAB\bB\a\f\x1b[2J\x9b"
     "1m\x90\x98\x9d\x9e\x9f\x7f\xc4\xb3 "
     "\x1b[5;10Hat\x1b[K\x1b[s\x1b[u\x1b[3A\x1b"
     "7\x1b[?25l ok"
     "\x1b[1m"
     "DONE"
     "\x1b[0m tail",
     {"DONE"}},
    {"an escape sequence that never ends, then the pattern",
     "\x1b[" + std::string(100, '1') +
         "text\x1b"
         "DONE",
     {"DONE"}},
    {"lines longer than the host area wraps and scrolls",
     std::string(500, 'w') + "\r\n" + std::string(81, 'x') + "\n\n\n\n\n\n\n\n\n\n\n\n\n\n" + "y\rz DONE",
     {"DONE"}},
    {"the log's limit reached inside a run of plain text", Listing(3) + "DONE", {"DONE"}, 37},
    {"the log's limit reached at an escape", "0123456789\x1b[1mabc DONE", {"DONE"}, 10},
    {"no log room at all", "some text DONE", {"DONE"}, 0},
    {"interpreter off: sequences and DEL shown as they are",
     "a\x1b[1mb\x7f"
     "c\x9b"
     "d\r\ne DONE f",
     {"DONE"},
     kDefaultLogHostLimit,
     0},
    {"no pattern matches: every byte taken", Listing(20), {"never sent"}},
    {"a one-byte pattern beside longer ones", Listing(2) + "a:b", {"Transfer complete", ":", "login:"}},
    {"patterns sharing their letters, the shortest long", Listing(2) + "xxaabaabaabaabq", {"aabaabq", "abaabaabaabq"}},
    {"a pattern longer than the window would hold is cut to its first 512 bytes",
     std::string(600, 'p') + "!",
     {kLong.c_str()}},
};

// Sizes of the arrivals the text is cut into (0: one arrival).
const int kCuts[] = {0, 1, 7, 63, 64, 65, 1000, 4095, 4097};

class WaitforBlocks : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        OpenMemoryLine();
    }
    // The screen, the host area and both files as a run starts them.
    void Start(const StreamCase& c) {
        CloseAllFiles();
        WCLOSEALL();
        for (int page : {0, 1}) pc::screen().fill(0, 0, 24, 79, pc::Cell{}, page);
        OpenMainWindow();
        v_wndsz = WNDSZ{0, 0, 12, 79};
        v_color = 7;
        v_ansi = c.ansi;
        initvid();
        cls();
        logpt = OpenTextFile("MORVANE.LOG", "w");
        LogHostBytes = 0;
        LogHostLimit = c.log_limit;
        ASSERT_TRUE(BeginListingCapture());
    }
    Outcome Finish() {
        Outcome o;
        for (int page : {0, 1})
            for (int r = 0; r < 25; ++r)
                for (int col = 0; col < 80; ++col) {
                    const pc::Cell cell = pc::screen().get(r, col, page);
                    o.screen += static_cast<char>(cell.ch);
                    o.screen += static_cast<char>(cell.attr);
                }
        o.screen += std::to_string(pc::screen().cursor_row()) + "," + std::to_string(pc::screen().cursor_col());
        o.ansiseq = v_ansiseq;
        CloseAllFiles();
        o.log = ReadFile("MORVANE.LOG");
        o.listing = ReadFile("AABBCC.DD");
        return o;
    }
};

// Where the first match ends and which pattern it is, found the plain
// way: every end position in turn, every pattern in list order.
std::pair<int, std::size_t> FirstMatch(const std::string& host, const std::vector<std::string>& pats) {
    auto lower = [](unsigned char b) { return b >= 'A' && b <= 'Z' ? b + 32 : b; };
    for (std::size_t end = 1; end <= host.size(); ++end)
        for (std::size_t i = 0; i < pats.size(); ++i) {
            const std::string& p = pats[i];
            if (p.size() > end) continue;
            bool same = true;
            for (std::size_t k = 0; k < p.size() && same; ++k)
                same = lower(static_cast<unsigned char>(host[end - p.size() + k])) ==
                       lower(static_cast<unsigned char>(p[k]));
            if (same) return {static_cast<int>(i), end};
        }
    return {-3, host.size()};
}

TEST_F(WaitforBlocks, GiveWhatTheSameBytesGiveOneAtATime) {
    for (const StreamCase& c : kStreams) {
        const std::vector<const char*>& patterns = c.patterns;
        std::vector<std::string> cut_patterns;
        for (const char* p : patterns) cut_patterns.emplace_back(p, std::min<std::size_t>(512, std::strlen(p)));
        const auto [result, end] = FirstMatch(c.host, cut_patterns);

        // One byte at a time through proc_rxch, as the main loop takes them.
        Start(c);
        for (std::size_t i = 0; i < end; ++i) proc_rxch(static_cast<unsigned char>(c.host[i]));
        const Outcome one_by_one = Finish();

        for (int cut : kCuts) {
            if (cut == 1 && c.host.size() > 2000) continue;  // a byte an event: too slow for little gain
            SCOPED_TRACE(std::string(c.title) + ", arrivals of " + std::to_string(cut) + " bytes");
            Start(c);
            const pc::Millis start = clock.now();
            const std::size_t step = cut == 0 ? c.host.size() : static_cast<std::size_t>(cut);
            for (std::size_t at = 0, n = 0; at < c.host.size(); at += step, ++n)
                HostAt(start + 10 + static_cast<pc::Millis>(n) * 10, c.host.substr(at, step));
            std::vector<const char*> p = patterns;
            while (p.size() < 10) p.push_back(nullptr);
            EXPECT_EQ(waitfor(30, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], nullptr), result);
            clock.advance(static_cast<pc::Millis>(c.host.size() / step + 2) * 10);
            std::string rest;
            while (RxWaiting() > 0) rest += static_cast<char>(async_rx(port) & 0xFF);
            EXPECT_EQ(rest, c.host.substr(end));
            EXPECT_EQ(Finish(), one_by_one);
        }
    }
}

// Random patterns and host text made of their pieces, in random
// arrivals: waitfor ends on the pattern, and at the byte, that the plain
// look at every end position finds. The bytes are letters of both cases
// and bytes one bit 5 away from each other or from a letter ('@' and '`',
// '[' and '{', NUL and space, 0xC1 and 0xE1), so that near misses abound.
TEST_F(WaitforBlocks, RandomPatternsMatchWhereThePlainLookFindsThem) {
    const std::string alphabet = std::string("aAbBzZ@`[{: \r\n.\xc1\xe1") + '\0';
    std::mt19937 random(2026);
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> pats(1 + below(10));
        // Patterns of one to three bytes match within a few bytes of text:
        // they are in every eighth round only, the others from 4 to 512.
        const bool short_ones = round % 8 == 0;
        for (std::string& p : pats) {
            const std::size_t longest = std::size_t{1} << (2 + below(8));  // 4 .. 512
            const std::size_t len = short_ones && below(2) == 0 ? 1 + below(3) : 4 + below(longest - 3);
            const std::size_t letters = 1 + below(alphabet.size() - 1);  // never NUL
            while (p.size() < len) {
                if (below(4) == 0 && !p.empty()) p += p.substr(below(p.size()));  // a repeat
                else p += alphabet[below(letters)];
            }
            p.resize(len);
        }
        std::string host;
        while (host.size() < 2000) {
            if (below(3) != 0) {
                host += alphabet[below(alphabet.size())];
                continue;
            }
            // A piece of a pattern, its letters' case changed now and then:
            // seldom whole, mostly cut short or with one byte changed.
            std::string piece = pats[below(pats.size())];
            for (char& c : piece)
                if (std::isalpha(static_cast<unsigned char>(c)) && below(4) == 0) c ^= 0x20;
            const std::size_t how = below(16);
            if (how >= 9) piece.resize(below(piece.size()));
            else if (how >= 1) piece[below(piece.size())] ^= static_cast<char>(1 << below(8));
            host += piece;
        }
        const auto [result, end] = FirstMatch(host, pats);
        SCOPED_TRACE("round " + std::to_string(round));
        StreamCase c{"random", host, {}};
        Start(c);
        const pc::Millis start = clock.now();
        std::size_t arrivals = 0;
        for (std::size_t at = 0; at < host.size(); ++arrivals) {
            const std::size_t n = std::min(1 + below(below(2) == 0 ? 8 : 300), host.size() - at);
            HostAt(start + 10 + static_cast<pc::Millis>(arrivals) * 10, host.substr(at, n));
            at += n;
        }
        std::vector<const char*> p;
        for (const std::string& pat : pats) p.push_back(pat.c_str());
        while (p.size() < 10) p.push_back(nullptr);
        EXPECT_EQ(waitfor(30, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], nullptr), result);
        clock.advance(static_cast<pc::Millis>(arrivals + 2) * 10);
        std::string rest;
        while (RxWaiting() > 0) rest += static_cast<char>(async_rx(port) & 0xFF);
        EXPECT_EQ(rest, host.substr(end));
        CloseAllFiles();
    }
}

// Random host text rich in what the interpreter and the log look at, in
// random pieces: ProcessRxBlock gives what proc_rxch gives byte by byte.
TEST_F(WaitforBlocks, ProcRxblkInAnyPiecesGivesWhatProcRxchGives) {
    const std::string alphabet = "ab \x1b\x1b[[;;0123456789mHJKsuA\r\n\b\t\a\f\x7f\x90\x9b\x9f\xc4\x18\x1a";
    std::mt19937 random(1994);
    for (int round = 0; round < 40; ++round) {
        std::string host;
        std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
        std::uniform_int_distribution<int> plain(0, 3);
        while (host.size() < 3000) {
            if (plain(random) == 0) host += std::string(static_cast<std::size_t>(random() % 120), 'q');
            else host += alphabet[pick(random)];
        }
        StreamCase c{"random", host, {}};
        c.ansi = round % 5 == 4 ? 0 : 1;
        c.log_limit = round % 4 == 3 ? static_cast<long>(random() % 3000) : kDefaultLogHostLimit;
        SCOPED_TRACE("round " + std::to_string(round));
        Start(c);
        for (unsigned char b : host) proc_rxch(b);
        const Outcome one_by_one = Finish();
        Start(c);
        std::uniform_int_distribution<std::size_t> piece(1, 200);
        for (std::size_t at = 0; at < host.size();) {
            const std::size_t n = std::min(piece(random), host.size() - at);
            ProcessRxBlock(reinterpret_cast<const unsigned char*>(host.data()) + at, n);
            at += n;
        }
        EXPECT_EQ(Finish(), one_by_one);
    }
}

}  // namespace
