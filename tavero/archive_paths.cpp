// Where the viewer's three files are looked for: the arguments, the
// environment and the defaults, with logical names expanded.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tavero/archive.h"

char DataPath[kPathRoom];
char IndexPath[kPathRoom];
char ConfigPath[kPathRoom];

namespace {

// A DOS path in its four parts.
struct PathParts {
    char Drive[kPathRoom];
    char Dir[kPathRoom];
    char Base[kPathRoom];
    char Ext[kPathRoom];
};

// Splits a path as DOS does: drive letter and colon, directory up to and
// including the last backslash (or slash), base name, extension from the
// last dot of the name. A name of "." or ".." belongs to the directory; a
// name ending in a lone dot has the extension "." (meaning none).
void SplitPath(const char* path, PathParts* parts) {
    *parts = PathParts{};
    const char* p = path;
    if (p[0] && p[1] == ':') {
        std::memcpy(parts->Drive, p, 2);
        p += 2;
    }
    const char* name = p;
    for (const char* q = p; *q; ++q)
        if (*q == '\\' || *q == '/') name = q + 1;
    std::memcpy(parts->Dir, p, static_cast<size_t>(name - p));
    if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) {
        std::snprintf(parts->Dir + (name - p), kPathRoom - static_cast<size_t>(name - p), "%s\\", name);
        return;
    }
    const char* dot = std::strrchr(name, '.');
    if (!dot) dot = name + std::strlen(name);
    std::memcpy(parts->Base, name, static_cast<size_t>(dot - name));
    std::snprintf(parts->Ext, kPathRoom, "%s", dot);
}

// Fills an empty part from a default.
void Default(char* part, const char* value) {
    if (!part[0]) std::snprintf(part, kPathRoom, "%s", value);
}

// Joins the four parts into `path`; a lone "." extension stands for none.
// Returns false when the result would not fit in 79 characters.
bool JoinPath(const PathParts& parts, char* path) {
    const char* ext = std::strcmp(parts.Ext, ".") ? parts.Ext : "";
    int n = std::snprintf(path, kPathRoom, "%s%s%s%s", parts.Drive, parts.Dir, parts.Base, ext);
    return n >= 0 && n < kPathRoom;
}

// Prints the refusal of a path that does not fit and ends the program.
[[noreturn]] void PathTooLong(const char* text) {
    std::printf("Path name too long:\n%s\n", text);
    std::fflush(stdout);
    std::exit(1);
}

}  // namespace

// Upper-cases a path in place and replaces logical names, at most 8 times.
bool ExpandLogicalPath(char* text, int room) {
    if (room <= 0) return false;
    bool whole = true;
    std::string s;
    for (const char* p = text; *p; ++p) s += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    auto cut = [&] {
        if (s.size() > static_cast<size_t>(room - 1)) {
            s.resize(static_cast<size_t>(room - 1));
            whole = false;
        }
    };
    cut();
    for (int pass = 0; pass < 8; ++pass) {
        size_t colon = s.find(':');
        if (colon == std::string::npos) break;
        const char* value = std::getenv(s.substr(0, colon).c_str());
        if (!value) break;
        std::string next;
        for (const char* p = value; *p; ++p) next += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        std::string rest = s.substr(colon + 1);
        if (!next.empty() && next.back() == '\\' && !rest.empty() && rest[0] == '\\') next.pop_back();
        s = next + rest;
        cut();
    }
    std::memcpy(text, s.c_str(), s.size() + 1);
    return whole;
}

// Works out the three paths: argument, else variable, else empty; then the
// missing parts filled from the defaults and from each other.
void ResolvePaths(int argc, char** argv) {
    static const char* const kVariables[3] = {"TAVDAT", "TAVDEX", "TAVCON"};
    char* const paths[3] = {DataPath, IndexPath, ConfigPath};
    PathParts parts[3];
    for (int i = 0; i < 3; ++i) {
        const char* given = argc > i + 1 ? argv[i + 1] : std::getenv(kVariables[i]);
        if (!given) given = "";
        char text[kPathRoom];
        std::snprintf(text, sizeof text, "%s", given);
        if (std::strlen(given) >= sizeof text || !ExpandLogicalPath(text, kPathRoom)) PathTooLong(given);
        SplitPath(text, &parts[i]);
    }
    PathParts& data = parts[0];
    PathParts& index = parts[1];
    PathParts& config = parts[2];
    Default(data.Base, "SIMIBM");
    Default(data.Ext, ".IDX");
    Default(index.Drive, data.Drive);
    Default(index.Dir, data.Dir);
    Default(index.Base, data.Base);
    Default(index.Ext, ".X");
    Default(config.Drive, index.Drive);
    Default(config.Dir, index.Dir);
    Default(config.Base, "TAVERO");
    Default(config.Ext, ".CON");
    for (int i = 0; i < 3; ++i) {
        if (!JoinPath(parts[i], paths[i])) {
            std::string whole = std::string(parts[i].Drive) + parts[i].Dir + parts[i].Base + parts[i].Ext;
            PathTooLong(whole.c_str());
        }
    }
}
