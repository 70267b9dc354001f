/*
 * Checks which folders include which by reading source text, without running a compiler. Sources
 * lists the files, QuotedIncludes picks out their include lines, Resolve turns each spelling into
 * a path from the root, and ComponentOf maps that path to a folder with a rule. Scan passes each
 * resolved pair to Breach and collects what it objects to, while Graph counts the same pairs
 * without judging them and Cycles searches those counts. Paths must be relative to the root and
 * normalized before ComponentOf sees them, because it compares plain text prefixes.
 */
#include "layers/layer_scan.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <string_view>

namespace layers {

namespace fs = std::filesystem;

namespace {

// The folders whose sources are read.
const char* const kScanned[] = {"scan", "dosnames", "pc", "morvane", "tavero", "tav2mor", "tools"};

// MORVANE's layers from the bottom up, above its reading layer: each may
// include every one before it, the reading layer, scan/, dosnames/ and pc/.
const char* const kMorvaneLayers[] = {"morvane/kit",    "morvane/core",     "morvane/modem", "morvane/terminal",
                                      "morvane/agenda", "morvane/services", "morvane/top"};

Rules MakeTreeRules() {
    Rules r;
    r.may_include["scan"] = {};
    r.may_include["dosnames"] = {};
    r.may_include["pc"] = {};
    // The reading of the user's text files stands on the standard library
    // alone, so that the agenda check and the fuzzers take it without pc/.
    r.may_include["morvane/reading"] = {};
    // This set grows as the loop climbs. morvane/kit gets these four; morvane/core gets the four
    // and morvane/kit. Each layer is added only after its own rule is stored, so the order of
    // kMorvaneLayers is the rule itself.
    std::set<std::string> below = {"scan", "dosnames", "pc", "morvane/reading"};
    for (const char* layer : kMorvaneLayers) {
        r.may_include[layer] = below;
        below.insert(layer);
    }
    r.may_include["tavero"] = {"scan", "pc"};
    r.may_include["tav2mor"] = {"scan"};
    r.may_include["tools/agendacheck"] = {"pc", "morvane/reading"};
    r.may_include["tools/archied"] = {"tools/linesim"};
    r.may_include["tools/dsz"] = {"dosnames"};
    r.may_include["tools/linesim"] = {};
    r.may_include["tools/sigtool"] = {"pc", "morvane/kit", "morvane/core"};
    r.may_include["tools/uqwk"] = {};
    // Equal numbers may include each other, as screen and cp437 do at 3. A new file in pc/ needs
    // its stem here, or Breach reports it at its first include of another pc header.
    r.pc_order = {
        {"clock", 0},    {"signals", 1}, {"event_loop", 2}, {"screen", 3},   {"cp437", 3}, {"glyphs", 4},
        {"keyboard", 5}, {"tty", 6},     {"console", 7},    {"renderer", 8}, {"dos", 9},
    };
    r.generated = {"system_version.h"};
    return r;
}

// The header a line includes in quotes (`# include "x.h"`, blanks allowed
// around the #), or "" when it includes none so.
std::string QuotedHeader(std::string_view line) {
    // Both helpers cut what they accept off the front of the line, so each step below starts where
    // the one before stopped.
    auto skip_blanks = [&line] {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    };
    auto take = [&line](std::string_view word) {
        if (!line.starts_with(word)) return false;
        line.remove_prefix(word.size());
        return true;
    };
    // For example, `  # include "pc/dos.h"` yields pc/dos.h, while `#include <map>` stops at the
    // missing quote and a line starting with // stops at the missing #.
    skip_blanks();
    if (!take("#")) return {};
    skip_blanks();
    if (!take("include")) return {};
    skip_blanks();
    if (!take("\"")) return {};
    const std::size_t end = line.find('"');
    return end == std::string_view::npos || end == 0 ? std::string() : std::string(line.substr(0, end));
}

// The quoted includes of one file: line number and header as spelt.
std::vector<std::pair<int, std::string>> QuotedIncludes(const fs::path& file) {
    std::vector<std::pair<int, std::string>> out;
    std::ifstream in(file);
    std::string line;
    // Every line is counted, with or without an include, so the number is the one an editor shows.
    // A file that cannot be opened gives an empty list.
    for (int n = 1; std::getline(in, line); ++n)
        if (std::string header = QuotedHeader(line); !header.empty()) out.emplace_back(n, std::move(header));
    return out;
}

// Where the compiler finds `spelled` included from `file`: beside it,
// else from the root. Relative to the root; empty when in neither.
std::string Resolve(const fs::path& root, const fs::path& file, const std::string& spelled) {
    for (const fs::path& base : {file.parent_path(), root}) {
        // Normalizing matters for the prefix test later: from morvane/core, "../agenda/agenda.h"
        // becomes morvane/agenda/agenda.h. Left as spelt, the path would still begin with
        // morvane/core and pass as the component's own header.
        const fs::path candidate = (base / spelled).lexically_normal();
        std::error_code ec;
        if (!fs::is_regular_file(candidate, ec)) continue;
        const std::string rel = candidate.lexically_relative(root).generic_string();
        // A file that exists but lies outside the root does not count as found, so the next base
        // is tried.
        if (rel.empty() || rel.rfind("..", 0) == 0) continue;
        return rel;
    }
    return {};
}

// Every source file below the scanned folders, relative to the root, sorted.
std::vector<std::string> Sources(const fs::path& root) {
    std::vector<std::string> files;
    for (const char* top : kScanned) {
        const fs::path dir = root / top;
        std::error_code ec;
        // A missing folder is passed over silently; a caller that needs to know the tree was found
        // must look at the file count.
        if (!fs::is_directory(dir, ec)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            const fs::path& p = entry.path();
            if (!entry.is_regular_file() || (p.extension() != ".h" && p.extension() != ".cpp")) continue;
            files.push_back(p.lexically_relative(root).generic_string());
        }
    }
    // Directory iteration has no fixed order, so sorting keeps the findings in the same order on
    // every machine.
    std::sort(files.begin(), files.end());
    return files;
}

// The rule an include from `own` (file `file`) of `target` (file `rel`)
// breaks, or "" when it keeps them all.
std::string Breach(const Rules& rules, const std::string& file, const std::string& own, const std::string& rel,
                   const std::string& target) {
    const std::string name = fs::path(rel).filename().string();
    if (target.empty()) return "reaches " + rel + ", which is in no component";
    // Headers of the same component are settled here, before the _internal.h test, so a folder may
    // use its own internal headers. Only pc has an order inside: clock.cpp (0) including
    // renderer.h (8) is refused, while clock.cpp including clock.h is equal and passes.
    if (own == target) {
        if (own != "pc") return {};
        const auto mine = rules.pc_order.find(fs::path(file).stem().string());
        const auto theirs = rules.pc_order.find(fs::path(rel).stem().string());
        if (mine == rules.pc_order.end()) return file + " has no place in pc's order";
        if (theirs == rules.pc_order.end()) return rel + " has no place in pc's order";
        if (theirs->second > mine->second) return "pc part " + rel + " comes after it";
        return {};
    }
    // The suffix is 11 characters long. This stands before the permission test, so an internal
    // header is refused even to a component that may include its folder: morvane/services may use
    // morvane/agenda but not agenda_internal.h.
    if (name.size() > 11 && name.compare(name.size() - 11, 11, "_internal.h") == 0)
        return rel + " is internal to " + target;
    const auto allowed = rules.may_include.find(own);
    if (allowed == rules.may_include.end() || !allowed->second.count(target)) return target + " is not below " + own;
    return {};
}

}  // namespace

const Rules& TreeRules() {
    // Built at the first call and shared by all later ones.
    static const Rules rules = MakeTreeRules();
    return rules;
}

std::string ComponentOf(const std::string& relative, const Rules& rules) {
    std::string best;
    // The slash after the folder name keeps a path such as pcx/a.h out of pc. When folders with
    // rules nest, the longest match wins.
    for (const auto& [folder, allowed] : rules.may_include) {
        if (relative.size() > folder.size() && relative.compare(0, folder.size(), folder) == 0 &&
            relative[folder.size()] == '/' && folder.size() > best.size())
            best = folder;
    }
    return best;
}

std::vector<Finding> Scan(const fs::path& root, const Rules& rules, int* files_read) {
    std::vector<Finding> findings;
    const std::vector<std::string> files = Sources(root);
    if (files_read) *files_read = static_cast<int>(files.size());
    for (const std::string& file : files) {
        const std::string own = ComponentOf(file, rules);
        if (own.empty()) {
            findings.push_back({file, 0, "", "is in no component: give its folder a rule"});
            continue;
        }
        for (const auto& [line, spelled] : QuotedIncludes(root / file)) {
            const std::string rel = Resolve(root, root / file, spelled);
            if (rel.empty()) {
                // The generated list is matched against the header exactly as spelt, and only when
                // no such file was found; one that does exist in the tree is judged like any
                // other.
                if (!rules.generated.count(spelled)) findings.push_back({file, line, spelled, "is not in the tree"});
                continue;
            }
            std::string why = Breach(rules, file, own, rel, ComponentOf(rel, rules));
            if (!why.empty()) findings.push_back({file, line, spelled, std::move(why)});
        }
    }
    return findings;
}

std::map<std::string, std::map<std::string, int>> Graph(const fs::path& root, const Rules& rules) {
    std::map<std::string, std::map<std::string, int>> graph;
    for (const std::string& file : Sources(root)) {
        const std::string own = ComponentOf(file, rules);
        // Creates the entry even when nothing outside is included, so every component with a
        // source appears in the graph.
        graph[own];
        for (const auto& [line, spelled] : QuotedIncludes(root / file)) {
            const std::string rel = Resolve(root, root / file, spelled);
            if (rel.empty()) continue;
            const std::string target = ComponentOf(rel, rules);
            // Includes within a component are left out, or each would look like a circle of its
            // own. A target in no component is entered under its path.
            if (target != own) ++graph[own][target.empty() ? rel : target];
        }
    }
    return graph;
}

std::vector<std::string> Cycles(const std::map<std::string, std::map<std::string, int>>& graph) {
    std::vector<std::string> cycles;
    for (const auto& [start, edges] : graph) {
        std::set<std::string> seen;
        // A depth-first search from start that succeeds on coming back to it. The seen set ends
        // circles that do not pass through start: with a to b to c to a, and d to a, the search
        // from d runs once round and stops, so d is not listed.
        std::function<bool(const std::string&)> reaches = [&](const std::string& at) {
            const auto it = graph.find(at);
            // A target entered under its bare path has no edges of its own and is a dead end.
            if (it == graph.end()) return false;
            for (const auto& [next, count] : it->second) {
                if (next == start) return true;
                if (seen.insert(next).second && reaches(next)) return true;
            }
            return false;
        };
        if (reaches(start)) cycles.push_back(start);
    }
    return cycles;
}

}  // namespace layers
