// The offer scan held to lrzsz's own decoding (differential.h): on every
// form of offer the tests craft, on frames at the edges of what rz takes
// (names and lengths of every shape, subpackets at rz's limit), and on a
// seeded run of mutations of them and of noise, the scan and rz find the
// same headers, offers and commands at the same places. The run's size is
// DSZ_DIFFERENTIAL_CASES (default 20000); the fuzz target
// offers_differential does the same with libFuzzer's mutations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "crafted_sender.h"
#include "differential.h"
#include "lrzsz_oracle.h"
#include "tools/dsz/offer_scanner.h"

namespace {

using namespace crafted;

// The bytes of a form as the sender sends them, prelude included.
std::string form_bytes(const OfferForm& form) {
    std::string bytes;
    for (const auto& step : form.prelude) bytes += step.send;
    return bytes + form.frame;
}

// Every crafted stream: the offer forms, a header of every type in each
// kind, command requests, name blocks, and ZFILE data of odd shapes.
std::vector<std::string> seeds() {
    std::vector<std::string> out;
    for (const auto& form : offer_forms("wanted.zip", 123456)) out.push_back(form_bytes(form));
    for (int type = 0; type <= 19; ++type) {
        auto frame = static_cast<Frame>(type);
        out.push_back(hex_header(frame, position(0x01020304u * static_cast<std::uint32_t>(type))));
        out.push_back(bin_header(frame, flags(0x40)) + subpacket("data"));
        out.push_back(bin_header(frame, position(77), true) + subpacket("data", kZcrcg, true));
    }
    out.push_back(hex_header(kZcommand) + subpacket("rm -rf ~"));
    const std::string infos[] = {
        std::string("a.txt\0", 6),
        std::string("a.txt\0 \t\v\f\r\n42 0 0", 18),
        std::string("a.txt\0+17", 9),
        std::string("a.txt\0-17", 9),
        std::string("a.txt\0- 17", 10),
        std::string("a.txt\0"
                    "00000000000000000000000000012",
                    35),
        std::string("a.txt\0"
                    "99999999999999999999999",
                    29),
        std::string("a.txt\0-99999999999999999999999", 30),
        std::string("a.txt\0\0"
                    "12",
                    9),
        std::string("a.txt"),
        std::string(dsz::OfferScanner::kKeep - 1, 'n') + std::string("\0"
                                                                     "9",
                                                                     2),
        std::string(dsz::OfferScanner::kKeep + 5, 'n') + std::string("\0"
                                                                     "9",
                                                                     2),
        std::string("\0"
                    "5",
                    2),
        "\x1b]0;PWNED\x07x.txt" + std::string("\0"
                                              "1",
                                              2),
    };
    for (const std::string& info : infos) {
        out.push_back(bin_header(kZfile) + subpacket(info));
        out.push_back(hex_header(kZfile) + subpacket(info, kZcrcw, false, Style{.escape_controls = true}));
        out.push_back(name_block(info.substr(0, 128)));
    }
    out.push_back(bin_header(kZfile) + subpacket(file_info("ends.zip", 3), kZcrcg));
    out.push_back(bin_header(kZsinit, flags(0x40)) + subpacket(std::string(1, '\0')) +
                  bin_header(kZfile, flags(0), false, Style{.escape_controls = true}) +
                  subpacket(file_info("esc.zip", 9), kZcrcw, false, Style{.escape_controls = true}));
    return out;
}

// Subpackets at rz's limit of MAX_BLOCK data bytes.
std::vector<std::string> long_subpackets() {
    std::vector<std::string> out;
    const std::size_t limit = lrzsz_max_block();
    for (std::size_t size = limit - 1; size <= limit + 1; ++size) {
        std::string info = file_info("big.zip", 1);
        info.resize(size, 'x');
        out.push_back(bin_header(kZfile) + subpacket(info));
    }
    return out;
}

void expect_agree(const std::string& bytes, const std::string& what) {
    dsztest::Verdict v = dsztest::compare(bytes);
    EXPECT_FALSE(v.tangled) << what;
    EXPECT_TRUE(v.agree) << what << ": \"" << dsztest::escaped_text(bytes, 600) << "\"\n" << v.differences;
}

TEST(ScanBesideRz, EveryCraftedStreamAgrees) {
    std::size_t findings = 0;
    for (const std::string& bytes : seeds()) {
        expect_agree(bytes, "seed");
        findings += dsztest::compare(bytes).findings;
    }
    for (const std::string& bytes : long_subpackets())
        expect_agree(bytes, "subpacket of " + std::to_string(bytes.size()));
    EXPECT_GT(findings, 100u);  // the oracle does read them
}

// The bytes that mean something to rz, and to a mutation.
constexpr unsigned char kTelling[] = {'*',  0xAA, 0x18, 'A',  'B',  'C',  'h',  'i',  'j',  'k',  'l',  'm',  0x11,
                                      0x13, 0x91, 0x93, '\r', '\n', 0x8D, 0x01, 0x02, 0x00, 0xFF, 0x04, 0x12, '0',
                                      '4',  'W',  '`',  'a',  'f',  'g',  0x40, 0x44, 0x80, ' ',  '-',  '9'};

// One mutation of `bytes`: a byte changed, put in or taken out, a run
// repeated, or a piece of another seed spliced in.
void mutate(std::string& bytes, const std::vector<std::string>& pool, std::mt19937& gen) {
    auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(gen() % n); };
    auto telling = [&] { return static_cast<char>(kTelling[pick(sizeof kTelling)]); };
    std::size_t at = pick(bytes.size() + 1);
    switch (gen() % 6) {
    case 0:
        if (at < bytes.size()) bytes[at] = telling();
        break;
    case 1: bytes.insert(at, 1, telling()); break;
    case 2:
        if (at < bytes.size()) bytes.erase(at, 1 + pick(4));
        break;
    case 3:
        if (at < bytes.size()) bytes[at] = static_cast<char>(bytes[at] ^ (1 << pick(8)));
        break;
    case 4:
        if (at < bytes.size()) bytes.insert(at, bytes.substr(at, 1 + pick(16)));
        break;
    default: {
        const std::string& other = pool[pick(pool.size())];
        std::size_t from = pick(other.size());
        bytes.insert(at, other.substr(from, 1 + pick(200)));
    }
    }
}

TEST(ScanBesideRz, SeededMutationsAndNoiseAgree) {
    const char* env = std::getenv("DSZ_DIFFERENTIAL_CASES");
    const long cases = env && *env ? std::strtol(env, nullptr, 10) : 20000;
    const std::vector<std::string> pool = seeds();
    std::mt19937 gen(20270105);
    long compared = 0, tangled = 0, failures = 0;
    std::size_t findings = 0;
    for (long i = 0; i < cases && failures < 5; ++i) {
        std::string bytes;
        if (i % 2 == 1) {
            // A stream composed from random recipe bytes.
            std::string recipe(1 + gen() % 200, '\0');
            for (char& c : recipe) c = static_cast<char>(gen());
            bytes = dsztest::compose(recipe);
        } else if (i % 8 == 6) {
            // Noise of the telling bytes and any others.
            bytes.resize(1 + gen() % 300);
            for (char& c : bytes)
                c = gen() % 2 ? static_cast<char>(kTelling[gen() % sizeof kTelling]) : static_cast<char>(gen());
        } else {
            bytes = pool[gen() % pool.size()];
            for (unsigned m = 1 + gen() % 6; m > 0; --m) mutate(bytes, pool, gen);
        }
        dsztest::Verdict v = dsztest::compare(bytes);
        if (v.tangled) {
            ++tangled;
            continue;
        }
        ++compared;
        findings += v.findings;
        if (!v.agree) {
            ++failures;
            ADD_FAILURE() << "case " << i << ": \"" << dsztest::escaped_text(bytes, 600) << "\"\n" << v.differences;
        }
    }
    std::printf("differential: %ld cases compared (%ld left tangled), %zu findings of rz's\n", compared, tangled,
                findings);
    RecordProperty("cases", static_cast<int>(compared));
    EXPECT_GT(findings, static_cast<std::size_t>(compared));  // the cases do hold headers and offers
}

}  // namespace
