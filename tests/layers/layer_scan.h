// The direction of the source tree, read from its quoted #include lines:
// every include is resolved as the compiler resolves it (beside the
// including file first, then from the tree's root), so a relative
// spelling ("../agenda/agenda.h") counts the same as the full one. Each
// component (a folder: pc, a layer of morvane/, tavero, tav2mor, a tool)
// may include its own headers and those of the components its rule
// names; a header named *_internal.h belongs to its own folder alone; and
// inside pc/ each part includes only the parts before it.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace layers {

// One include that breaks the direction.
struct Finding {
    std::string file;    // the including file, relative to the root
    int line = 0;        // its line
    std::string header;  // the header as spelt
    std::string why;     // what rule it breaks
};

// The components in the tree and what each may include.
struct Rules {
    // Component folder (relative to the root) -> the folders it may include.
    std::map<std::string, std::set<std::string>> may_include;
    // pc/'s parts in order: a file belongs to the part of its stem.
    std::map<std::string, int> pc_order;
    // Headers that are generated at build time, not in the tree.
    std::set<std::string> generated;
};

// The rules of this tree (the layers as morvane/README.md lists them).
const Rules& TreeRules();

// Every include under `root` that breaks `rules`; `files_read` counts the
// sources read.
std::vector<Finding> Scan(const std::filesystem::path& root, const Rules& rules, int* files_read = nullptr);

// The include graph between components, read the same way: for each
// component, the other components it includes with the number of includes.
std::map<std::string, std::map<std::string, int>> Graph(const std::filesystem::path& root, const Rules& rules);

// The components that reach themselves round a circle of `graph`.
std::vector<std::string> Cycles(const std::map<std::string, std::map<std::string, int>>& graph);

// The component a path (relative to the root) belongs to, or "" when none.
std::string ComponentOf(const std::string& relative, const Rules& rules);

}  // namespace layers
