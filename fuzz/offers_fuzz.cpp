// Fuzz target: dsz's scan of a sender's bytes for file offers, and the
// rules it judges their names by. The input is split into reads at points
// it picks; aborts when the offers found depend on where the reads fall,
// when a name is kept past its bound, when the scan follows more ways
// than its limit without saying it is tangled, or when a name shown for a
// terminal holds anything but printable ASCII.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tools/dsz/file_rules.h"
#include "tools/dsz/offer_scanner.h"

namespace {

// The offers as comparable text.
std::string summary(const std::vector<dsz::Offer>& offers) {
    std::string out;
    for (const auto& o : offers) {
        out += o.kind == dsz::Offer::Kind::kCommand ? 'C' : 'F';
        out += o.name;
        out += o.name_ended ? '\1' : '\2';
        out += o.length ? std::to_string(*o.length) : "-";
        out += '\0';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const bool receiving = data[0] & 1;
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    dsz::OfferScanner whole;
    if (receiving) whole.receiving_file();
    std::vector<dsz::Offer> at_once;
    whole.scan(bytes, at_once);

    dsz::OfferScanner pieces;
    if (receiving) pieces.receiving_file();
    std::vector<dsz::Offer> in_pieces;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t piece = 1 + static_cast<unsigned char>(bytes[at]) % 61;
        if (piece > bytes.size() - at) piece = bytes.size() - at;
        pieces.scan(bytes.substr(at, piece), in_pieces);
        at += piece;
    }
    if (whole.tangled() != pieces.tangled()) std::abort();
    if (!whole.tangled() && summary(at_once) != summary(in_pieces)) std::abort();

    dsz::FileRules rules;
    rules.only = "wanted.zip";
    for (const auto& offer : at_once) {
        if (offer.name.size() > dsz::OfferScanner::kKeep) std::abort();
        std::string why = rules.refusal(offer.name, offer.name_ended);
        for (char c : dsz::shown(offer.name) + why)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) std::abort();
    }
    return 0;
}
