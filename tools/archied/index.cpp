/*
 * Turns the text of an index into two lists, servers and files, and searches the file list by
 * name. Loading reads the whole file into memory and hands it to the parser, which stops at the
 * first bad line, so a caller gets either a complete index or none. Searching changes nothing and
 * hands out pointers into the index's own file list, so the index must outlive the results.
 */
#include "tools/archied/index.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace archied {

namespace {

// The text in lower case.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// True when `date` has the form YYYY-MM-DD.
bool is_date(const std::string& date) {
    // The length test comes first, so the fixed positions read here and below exist. Only the
    // shape counts: 1992-99-99 passes.
    if (date.size() != 10 || date[4] != '-' || date[7] != '-') return false;
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (!std::isdigit(static_cast<unsigned char>(date[i]))) return false;
    return true;
}

}  // namespace

std::optional<Index> Index::load(const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the index " + path;
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str(), error);
}

std::optional<Index> Index::parse(const std::string& text, std::string& error) {
    Index index;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // getline removes only the LF; in a CRLF file the CR would otherwise stay at the end of a
        // server's WHERE, which runs to the end of the line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string kind;
        if (!(words >> kind) || kind[0] == '#') continue;
        auto fail = [&](const std::string& why) {
            error = "index line " + std::to_string(number) + ": " + why;
            return std::nullopt;
        };
        if (kind == "server") {
            Server s;
            if (!(words >> s.name >> s.address)) return fail("a server wants NAME ADDRESS WHERE");
            std::getline(words >> std::ws, s.where);
            index.servers_.push_back(std::move(s));
        } else if (kind == "file") {
            FileEntry f;
            std::string size;
            if (!(words >> f.host >> f.address >> f.directory >> f.name >> size >> f.date))
                return fail("a file wants HOST ADDRESS DIRECTORY NAME SIZE DATE");
            // Must precede stoll, which throws on text without a number or on overflow. Twelve
            // digits reach at most 999999999999, well within long long, and "-5" is refused for
            // its sign.
            if (size.empty() || size.size() > 12 || size.find_first_not_of("0123456789") != std::string::npos)
                return fail("bad size " + size);
            if (!is_date(f.date)) return fail("bad date " + f.date);
            f.size = std::stoll(size);
            index.files_.push_back(std::move(f));
        } else {
            return fail("unknown kind " + kind);
        }
    }
    return index;
}

std::vector<const FileEntry*> Index::search(const std::string& word, SearchMode mode) const {
    std::vector<const FileEntry*> found;
    const std::string wanted = lower(word);
    for (const auto& f : files_) {
        bool match = false;
        switch (mode) {
        case SearchMode::exact: match = f.name == word; break;
        case SearchMode::subcase: match = f.name.find(word) != std::string::npos; break;
        // Both sides are lowered, so "GCC" finds "gcc-2.tar"; an empty word matches every entry
        // here and in subcase.
        case SearchMode::sub: match = lower(f.name).find(wanted) != std::string::npos; break;
        }
        if (match) found.push_back(&f);
    }
    return found;
}

}  // namespace archied
