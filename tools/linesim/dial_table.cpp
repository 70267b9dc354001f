/*
 * Turns the text of a dial file into a list of results for each number and plays each list back
 * one dial at a time. Parsing cuts comments, splits a line at "=" and then at commas, and gives
 * each item to the result parser; a single bad line fails the whole table. Storing and looking up
 * both pass the number through the same normalising function, so the two spellings meet. Dialling
 * changes the table, since each entry counts how often it was used.
 */
#include "tools/linesim/dial_table.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace linesim {

namespace {

// `text` without leading and trailing blanks.
std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// Upper-case copy of `text` with runs of blanks made single.
std::string canonical_words(std::string_view text) {
    std::string out;
    // A blank is only remembered here and written before the next other character, so "no
    // carrier" gives "NO CARRIER".
    bool blank = false;
    for (char c : trim(text)) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

struct NamedKind {
    const char* word;
    DialResult::Kind kind;
};

// Words are compared whole with canonical text, so they must be upper case with single spaces.
// CONNECT is handled apart because a speed may follow it.
constexpr NamedKind kKinds[] = {
    {"BUSY", DialResult::Busy},
    {"NO CARRIER", DialResult::NoCarrier},
    {"NO DIALTONE", DialResult::NoDialtone},
    {"ERROR", DialResult::Error},
    {"RING", DialResult::Ring},
    {"SILENT", DialResult::Silent},
};

}  // namespace

std::string DialResult::text() const {
    switch (kind) {
    case Connect: return speed.empty() ? "CONNECT" : "CONNECT " + speed;
    case Busy: return "BUSY";
    case NoCarrier: return "NO CARRIER";
    case NoDialtone: return "NO DIALTONE";
    case Error: return "ERROR";
    case Ring: return "RING";
    case Silent: return "";
    }
    return "";
}

std::string DialResult::name() const { return kind == Silent ? "SILENT" : text(); }

std::optional<DialResult> parse_dial_result(std::string_view text) {
    std::string words = canonical_words(text);
    if (words == "CONNECT") return DialResult{DialResult::Connect, ""};
    // "connect 14400/arq" gives the speed "14400/ARQ"; "CONNECT 14400 V32" is refused, as a speed
    // may hold no blank.
    if (words.starts_with("CONNECT ")) {
        std::string speed = words.substr(8);
        for (char c : speed)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '/') return std::nullopt;
        return DialResult{DialResult::Connect, speed};
    }
    for (const auto& named : kKinds)
        if (words == named.word) return DialResult{named.kind, ""};
    return std::nullopt;
}

// Only blanks go: "555 1234" equals "5551234", but "555-1234" stays a different number.
std::string normalise_number(std::string_view number) {
    std::string out;
    for (char c : number)
        if (!std::isspace(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

DialTable::DialTable() { any_ = Entry{{DialResult{DialResult::Connect, "19200"}}, 0}; }

std::optional<DialTable> DialTable::parse(std::string_view text, std::string& error) {
    DialTable table;
    // Drops the constructor's catch-all, so numbers not listed connect only if the file has a "*"
    // line that says so.
    table.any_.reset();
    std::istringstream in{std::string(text)};
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::string_view body = line;
        if (auto hash = body.find('#'); hash != std::string_view::npos) body = body.substr(0, hash);
        body = trim(body);
        if (body.empty()) continue;
        auto where = [&] { return "line " + std::to_string(number) + ": "; };
        auto eq = body.find('=');
        if (eq == std::string_view::npos) {
            error = where() + "expected NUMBER = RESULT, ...";
            return std::nullopt;
        }
        std::string key = normalise_number(body.substr(0, eq));
        if (key.empty()) {
            error = where() + "no number before '='";
            return std::nullopt;
        }
        Entry entry;
        std::string_view rest = body.substr(eq + 1);
        // Runs at least once, so a stored entry has one result or more, which next() relies on. A
        // trailing comma leaves an empty item, which fails as unknown.
        while (true) {
            auto comma = rest.find(',');
            std::string_view item = trim(rest.substr(0, comma));
            auto result = parse_dial_result(item);
            if (!result) {
                error = where() + "unknown result \"" + std::string(item) + "\"";
                return std::nullopt;
            }
            entry.results.push_back(*result);
            if (comma == std::string_view::npos) break;
            rest = rest.substr(comma + 1);
        }
        // A later line for the same number replaces the earlier one.
        if (key == "*") table.any_ = std::move(entry);
        else table.entries_[key] = std::move(entry);
    }
    return table;
}

std::optional<DialTable> DialTable::load(const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read dial table " + path;
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto table = parse(text.str(), error);
    if (!table) error = path + ": " + error;
    return table;
}

DialResult DialTable::next(std::string_view number) {
    // Numbers that fall to "*" share one counter, so dialling two of them takes two successive
    // results.
    Entry* entry = nullptr;
    if (auto it = entries_.find(normalise_number(number)); it != entries_.end()) entry = &it->second;
    else if (any_) entry = &*any_;
    // A number the table does not know rings nowhere: no answer at all.
    if (!entry) return DialResult{DialResult::NoCarrier, ""};
    // With two results, successive dials use index 0, 1, 1 and so on.
    const DialResult& result = entry->results[std::min(entry->used, entry->results.size() - 1)];
    ++entry->used;
    return result;
}

}  // namespace linesim
