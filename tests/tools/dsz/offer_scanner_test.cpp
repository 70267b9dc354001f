// The scan of the sender's bytes for file offers: every form rz takes is
// found, wherever the reads cut it; file data, however it looks, offers
// nothing; frames rz would refuse offer nothing either.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "crafted_sender.h"
#include "tools/dsz/offer_scanner.h"

namespace {

using dsz::Offer;
using dsz::OfferScanner;

// The bytes of a form as the sender sends them, prelude included.
std::string form_bytes(const crafted::OfferForm& form) {
    std::string bytes;
    for (const auto& step : form.prelude) bytes += step.send;
    return bytes + form.frame;
}

// The offers found in `bytes` read in the pieces `cuts` make.
std::vector<Offer> scan_in_pieces(const std::string& bytes, const std::vector<std::size_t>& cuts = {}) {
    OfferScanner scanner;
    std::vector<Offer> found;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        scanner.scan(std::string_view(bytes).substr(from, cut - from), found);
        from = cut;
    }
    scanner.scan(std::string_view(bytes).substr(from), found);
    EXPECT_FALSE(scanner.tangled());
    return found;
}

// Random bytes, the same for a seed.
std::string noise(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(gen());
    return out;
}

// A stretch of file data as sz sends it: ZDATA headers and subpackets.
std::string file_data(std::string_view content, crafted::Style style = {}) {
    std::string out = crafted::bin_header(crafted::kZdata, crafted::position(0), false, style);
    for (std::size_t at = 0; at < content.size(); at += 1024)
        out += crafted::subpacket(content.substr(at, 1024), crafted::kZcrcg, false, style);
    return out;
}

TEST(OfferScanner, EveryFormRzTakesIsFoundWhereverTheReadsCutIt) {
    const std::string before = file_data(noise(5000, 1));
    for (const auto& form : crafted::offer_forms("wanted.zip", 123456)) {
        SCOPED_TRACE(form.what);
        const std::string bytes = before + form_bytes(form) + file_data(noise(3000, 2));
        const std::size_t start = before.size() + form_bytes(form).size() - form.frame.size();
        for (std::size_t cut = start; cut <= start + form.frame.size(); ++cut) {
            std::vector<Offer> found = scan_in_pieces(bytes, {cut});
            ASSERT_EQ(found.size(), 1u) << "cut at " << cut - start;
            EXPECT_EQ(found[0].kind, Offer::Kind::kFile);
            EXPECT_EQ(found[0].name, "wanted.zip");
            EXPECT_TRUE(found[0].name_ended);
            EXPECT_EQ(found[0].length, 123456u);
        }
        // One byte per read, the worst a slow line gives.
        std::vector<std::size_t> every;
        for (std::size_t at = 1; at < bytes.size(); ++at) every.push_back(at);
        EXPECT_EQ(scan_in_pieces(bytes, every).size(), 1u);
    }
}

TEST(OfferScanner, FileDataOffersNothingHoweverItLooks) {
    // Random data, data full of header starts, and whole ZFILE frames
    // inside a file, all escaped as sz escapes them.
    std::string starts;
    for (int i = 0; i < 2000; ++i)
        starts += i % 2 ? "*\x18"
                          "A\x04"
                        : "**\x18"
                          "B04\x01\x00\xff";
    std::string frames;
    for (const auto& form : crafted::offer_forms("inside.zip", 7)) frames += form_bytes(form);
    for (crafted::Style style : {crafted::Style{}, crafted::Style{.escape_controls = true}}) {
        for (const std::string& content : {noise(1 << 20, 3), starts, frames}) {
            OfferScanner scanner;
            scanner.receiving_file();  // rz asked for the data
            std::vector<Offer> found;
            std::string bytes = file_data(content, style);
            scanner.scan(bytes, found);
            EXPECT_TRUE(found.empty()) << found.size() << " offers; first \"" << found[0].name << "\"";
            EXPECT_FALSE(scanner.tangled());
        }
    }
}

TEST(OfferScanner, FramesRzRefusesOfferNothing) {
    const std::string info = crafted::file_info("refused.zip", 10);
    std::string bad_sub = crafted::subpacket(info);
    bad_sub.back() = static_cast<char>(bad_sub.back() ^ 1);
    // A header whose check has letters among its digits.
    std::string upper;
    for (std::uint32_t p = 0; upper.find_first_of("abcdef", 4) == std::string::npos; ++p)
        upper = crafted::hex_header(crafted::kZfile, crafted::position(p));
    for (std::size_t i = 4; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
    std::string four_cans = crafted::subpacket(info);
    four_cans.insert(four_cans.rfind(std::string("\x18") + crafted::kZcrcw) + 1, "\x18\x18\x18\x18");
    std::string bad_block = crafted::name_block(info);
    bad_block.back() = static_cast<char>(bad_block.back() ^ 1);
    std::string block_one = crafted::name_block(info);
    block_one[1] = 1;
    block_one[2] = static_cast<char>(0xFE);
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"a header whose check fails",
         crafted::bin_header(crafted::kZfile, crafted::flags(1)).substr(0, 9) + "\x01" + crafted::subpacket(info)},
        {"a subpacket whose check fails", crafted::bin_header(crafted::kZfile) + bad_sub},
        {"hex digits in upper case", upper + crafted::subpacket(info)},
        {"four CANs after ZDLE (the sender's abort)", crafted::bin_header(crafted::kZfile) + four_cans},
        {"a subpacket one byte longer than rz's buffer (8192)",
         crafted::bin_header(crafted::kZfile) + crafted::subpacket(info + std::string(8193 - info.size(), 'x'))},
        {"a ZFILE subpacket not ended by ZCRCW", crafted::bin_header(crafted::kZfile) + crafted::subpacket(info, 'i')},
        {"a YMODEM block with a checksum (rz asks for a CRC)", crafted::name_block(info, true)},
        {"an empty YMODEM name (the batch's end)", crafted::name_block(std::string(1, '\0'))},
        {"a YMODEM block whose CRC fails", bad_block},
        {"a YMODEM block other than block 0", block_one},
        {"another frame type", crafted::bin_header(crafted::kZdata) + crafted::subpacket(info)},
    };
    for (const Case& c : cases) EXPECT_TRUE(scan_in_pieces(c.bytes).empty()) << c.what;
}

TEST(OfferScanner, RequestToRunACommandIsFound) {
    for (const std::string& header : {crafted::bin_header(crafted::kZcommand), crafted::hex_header(crafted::kZcommand),
                                      crafted::bin_header(crafted::kZcommand, crafted::flags(0), true)}) {
        std::vector<Offer> found = scan_in_pieces(header + crafted::subpacket("rm -rf ~"));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].kind, Offer::Kind::kCommand);
    }
}

TEST(OfferScanner, LengthIsReadAsRzReadsIt) {
    // rz reads the length with sscanf("%ld"): blanks, a sign, digits; a
    // number past a long's range is the long's limit, a negative one
    // wraps as rz stores it in a size_t.
    struct Case {
        std::string after_name;
        std::optional<std::uint64_t> length;
    } cases[] = {
        {"42 0 0", 42u},
        {" \t\v\f\r\n7", 7u},
        {"+5", 5u},
        {"-5", ~std::uint64_t{0} - 4},
        {"- 5", std::nullopt},
        {"000", 0u},
        {"99999999999999999999", std::uint64_t{INT64_MAX}},
        {"-99999999999999999999", std::uint64_t{INT64_MAX} + 1},
        {"x1", std::nullopt},
        {"", std::nullopt},
        {std::string("\0"
                     "12",
                     3),
         std::nullopt},
    };
    for (const Case& c : cases) {
        std::string info = std::string("len.txt", 7) + '\0' + c.after_name;
        for (const std::string& bytes :
             {crafted::bin_header(crafted::kZfile) + crafted::subpacket(info), crafted::name_block(info)}) {
            std::vector<Offer> found = scan_in_pieces(bytes);
            ASSERT_EQ(found.size(), 1u) << c.after_name;
            EXPECT_EQ(found[0].length, c.length) << "\"" << c.after_name << "\"";
        }
    }
}

TEST(OfferScanner, NameWithoutItsEndIsReportedAsSuch) {
    std::string long_name(3000, 'n');
    std::vector<Offer> found = scan_in_pieces(crafted::bin_header(crafted::kZfile) + crafted::subpacket(long_name));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0].name_ended);
    EXPECT_EQ(found[0].name.size(), OfferScanner::kKeep);
    // A NUL past what is kept still ends it, and the length after it counts.
    found = scan_in_pieces(crafted::bin_header(crafted::kZfile) + crafted::subpacket(crafted::file_info(long_name, 9)));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].name_ended);
    EXPECT_EQ(found[0].name.size(), OfferScanner::kKeep);
    EXPECT_EQ(found[0].length, 9u);
}

TEST(OfferScanner, HeadersOverlappingPastFollowingLeaveItTangled) {
    // Valid ZFILE headers back to back: each could open a subpacket that
    // holds all the ones after it.
    std::string bytes;
    for (std::size_t i = 0; i <= OfferScanner::kMaxWays; ++i) bytes += crafted::bin_header(crafted::kZfile);
    OfferScanner scanner;
    std::vector<Offer> found;
    scanner.scan(bytes, found);
    EXPECT_TRUE(scanner.tangled());
}

}  // namespace
