// The tree keeps its direction: no source includes a component above its
// own, whatever the spelling, and each way round the rule written into a
// scratch copy of the tree is caught at its very line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "layers/layer_scan.h"

namespace {

namespace fs = std::filesystem;

// The root of the real tree, set by the build.
const fs::path kRoot = MORVANE_SOURCE_DIR;

// One line for each finding, used as the failure message so that a broken include can be located
// from the test output alone.
std::string Describe(const std::vector<layers::Finding>& findings) {
    std::ostringstream out;
    for (const auto& f : findings)
        out << "  " << f.file << ":" << f.line << " \"" << f.header << "\" " << f.why << "\n";
    return out.str();
}

TEST(Layers, EveryIncludeOfTheTreeKeepsTheDirection) {
    int files = 0;
    const auto findings = layers::Scan(kRoot, layers::TreeRules(), &files);
    EXPECT_TRUE(findings.empty()) << Describe(findings);
    // Scan skips folders it cannot find, so a wrong root would yield no findings and pass the
    // check above; this count makes it fail.
    EXPECT_GT(files, 150);  // the tree was found and read
}

TEST(Layers, TheGraphOfComponentsHasNoCircle) {
    // The three counts below guard against a graph that is free of circles only because it is
    // empty or its includes went unresolved. at() throws when the component is absent, which also
    // fails the test.
    const auto graph = layers::Graph(kRoot, layers::TreeRules());
    // Includes the scan must have seen, read through the include roots.
    EXPECT_GT(graph.at("morvane/top").count("morvane/agenda"), 0u);
    EXPECT_GT(graph.at("morvane/core").count("morvane/kit"), 0u);
    EXPECT_GT(graph.at("morvane/kit").count("pc"), 0u);
    EXPECT_TRUE(layers::Cycles(graph).empty());
    // A circle is seen however long it is.
    const std::map<std::string, std::map<std::string, int>> circle = {
        {"a", {{"b", 1}}}, {"b", {{"c", 1}}}, {"c", {{"a", 1}}}, {"d", {{"a", 1}}}};
    // d leads into the circle but nothing leads back to it, so it must not be named. The names
    // come in the map's order.
    EXPECT_EQ(layers::Cycles(circle), (std::vector<std::string>{"a", "b", "c"}));
}

// A scratch copy of the scanned folders, removed at the end.
class ScratchTree {
public:
    ScratchTree() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char templ[] = "/tmp/layers-XXXXXX";
        dir_ = ::mkdtemp(templ);
        // The same folders as the scan reads. One missing here would go unread, and includes that
        // lead into it would turn up as extra findings.
        for (const char* top : {"scan", "dosnames", "pc", "morvane", "tavero", "tav2mor", "tools"})
            fs::copy(kRoot / top, dir_ / top, fs::copy_options::recursive);
    }
    ~ScratchTree() {
        // With an error code, remove_all reports a file system failure there instead of throwing
        // out of the destructor.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // A copy would name the same directory, and the first of the two to be destroyed would delete
    // it under the other.
    ScratchTree(const ScratchTree&) = delete;
    ScratchTree& operator=(const ScratchTree&) = delete;
    const fs::path& root() const { return dir_; }
    // Appends `line` to `file`; returns its line number.
    int Append(const std::string& file, const std::string& line) {
        // The file must end with a line end: otherwise the new text would join the last line and
        // the number returned would be one too high. With 40 lines before, the new one is 41.
        int lines = 0;
        {
            std::ifstream in(dir_ / file);
            for (std::string l; std::getline(in, l);) ++lines;
        }
        // The temporary stream is closed at the end of this statement, so a scan that follows
        // reads the added line.
        std::ofstream(dir_ / file, std::ios::app) << line << "\n";
        return lines + 1;
    }

private:
    fs::path dir_;
};

// Each case adds one forbidden include to a real source file and expects that one finding. The
// cases vary the spelling as well as the direction: relative to the file, in full from the root,
// and beside the file.
TEST(Layers, EachWayRoundTheRuleIsCaughtAtItsLine) {
    struct Case {
        const char* what;
        const char* file;
        const char* include;
    } cases[] = {
        {"core reaching the agenda by a relative path", "morvane/core/status.cpp", "#include \"../agenda/agenda.h\""},
        {"core reaching the top by a relative path", "morvane/core/globals.cpp", "#include \"../top/program.h\""},
        {"core spelling the top as a subfolder", "morvane/core/globals.cpp", "#include \"top/program.h\""},
        {"the kit reaching core", "morvane/kit/video.cpp", "#include \"../core/globals.h\""},
        {"the kit reaching modem by the full name", "morvane/kit/ansi.cpp", "#include \"morvane/modem/modem.h\""},
        {"modem reaching terminal by the full name", "morvane/modem/dial.cpp", "#include \"morvane/terminal/term.h\""},
        {"a pc part including one after it, beside it", "pc/clock.cpp", "#include \"renderer.h\""},
        {"the reading layer reaching pc", "morvane/reading/text_lines.cpp", "#include \"pc/dos.h\""},
        {"the agenda check reaching the agenda", "tools/agendacheck/check.cpp", "#include \"morvane/agenda/agenda.h\""},
        {"another layer's internal header", "morvane/services/mail.cpp",
         "#include \"morvane/agenda/agenda_internal.h\""},
        {"tavero reaching MORVANE through the root", "tavero/screen.cpp", "#include \"morvane/core/globals.h\""},
        {"tav2mor reaching pc", "tav2mor/convert.cpp", "#include \"pc/dos.h\""},
        {"the scans reaching pc", "scan/bytes.cpp", "#include \"pc/clock.h\""},
        {"dsz reaching MORVANE by a relative path", "tools/dsz/main.cpp", "#include \"../../morvane/core/core.h\""},
        {"a header in no component", "tools/linesim/main.cpp", "#include \"../../tests/support/tmux.h\""},
        {"a header not in the tree", "morvane/agenda/engine.cpp", "#include \"nowhere.h\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so that the line added by one is not counted in the next.
        ScratchTree tree;
        const int line = tree.Append(c.file, c.include);
        const auto findings = layers::Scan(tree.root(), layers::TreeRules());
        // Exactly one finding also shows that the copy has none of its own, so a broken include in
        // the real tree fails these cases too. ASSERT stops here on a wrong count, before
        // findings[0] is read from what may be an empty list.
        ASSERT_EQ(findings.size(), 1u) << Describe(findings);
        EXPECT_EQ(findings[0].file, c.file);
        EXPECT_EQ(findings[0].line, line);
    }
}

TEST(Layers, AFileInNoComponentIsNamed) {
    ScratchTree tree;
    // The folder must exist first, since opening an output stream creates the file but not its
    // directories.
    fs::create_directories(tree.root() / "tools/newtool");
    std::ofstream(tree.root() / "tools/newtool/main.cpp") << "int main() { return 0; }\n";
    const auto findings = layers::Scan(tree.root(), layers::TreeRules());
    // The new source includes nothing, so this finding comes from its place alone: tools/newtool
    // has no rule, and tools by itself is not a component that could take it in.
    ASSERT_EQ(findings.size(), 1u) << Describe(findings);
    EXPECT_EQ(findings[0].file, "tools/newtool/main.cpp");
}

}  // namespace
