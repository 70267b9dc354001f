// The archie server's index: the archie servers it knows of and the files
// of the anonymous-FTP sites it has catalogued, read from a small text file:
//
//     # comment
//     server NAME ADDRESS WHERE...
//     file HOST ADDRESS DIRECTORY NAME SIZE YYYY-MM-DD
//
// Blank lines and lines starting with '#' are skipped.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace archied {

struct Server {
    std::string name, address, where;
};

struct FileEntry {
    std::string host, address, directory, name;
    long long size = 0;
    std::string date;  // YYYY-MM-DD
};

// How a search compares its word with file names.
enum class SearchMode { sub, subcase, exact };

class Index {
public:
    // Reads `path`; nullopt with `error` (naming the line) when it is not
    // an index.
    static std::optional<Index> load(const std::string& path, std::string& error);
    // Parses the text of an index file.
    static std::optional<Index> parse(const std::string& text, std::string& error);

    const std::vector<Server>& servers() const { return servers_; }
    // The entries whose name matches `word`, in index order.
    std::vector<const FileEntry*> search(const std::string& word, SearchMode mode) const;

private:
    std::vector<Server> servers_;
    std::vector<FileEntry> files_;
};

}  // namespace archied
