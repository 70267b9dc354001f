// MORVANE in a real terminal: the start screen with its title, status bar
// and status lines while it dials, Alt-X ending the run in order, and the
// terminal handed back with the closing message on it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "support/linesim_fixture.h"
#include "support/tmux.h"

namespace {

using namespace std::chrono_literals;

// Real seconds per program second for the program and the simulator.
const char kScale[] = "0.1";

// A scratch directory, removed afterwards.
struct Scratch {
    Scratch() {
        char tmpl[] = "/tmp/morvane-system-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    void write(const std::string& name, const std::string& text) const { std::ofstream(path + "/" + name) << text; }
    std::string read(const std::string& name) const {
        std::ifstream in(path + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string path;
};

// The line simulator in the background, through the shared launcher: a
// dial table and a host command, and a short escape guard.
testsupport::LinesimOptions Modem(const std::string& table_text = "* = SILENT\n", const std::string& host = "true") {
    testsupport::LinesimOptions o;
    o.dial = table_text;
    o.host = host;
    o.time_scale = std::stod(kScale);
    o.extra_args = {"--guard", "0.3"};
    return o;
}

// A run that only dials: an agenda and the settings to dial with.
void WriteDialOnly(const Scratch& dir) {
    dir.write("AGENDA.1", "ftp x\n");
    dir.write("MORVANE.CFG", "5551234 PHONE NUMBER\nATZ MODEM INIT\n");
}

// MORVANE's terminal, in `dir`, on the simulator's line at the tests' scale.
testsupport::TmuxSession::Options OnTheLine(const Scratch& dir, const testsupport::Linesim& modem) {
    testsupport::TmuxSession::Options options;
    options.cwd = dir.path;
    options.env = {{"MORVANE_COM1", modem.link()}, {"MORVANE_TIME_SCALE", kScale}};
    return options;
}

TEST(StartScreen, ShowsTitleStatusBarAndStatusLinesAndAltXEndsInOrder) {
    if (!testsupport::TmuxSession::available()) GTEST_SKIP() << "tmux is not available";
    Scratch dir;
    WriteDialOnly(dir);
    testsupport::Linesim modem(Modem());
    ASSERT_TRUE(modem.started()) << modem.diagnostics();

    const testsupport::TmuxSession::Options options = OnTheLine(dir, modem);
    testsupport::TmuxSession term(std::string(MORVANE_BIN_DIR) + "/morvane /COM1 /med", options);
    ASSERT_TRUE(term.started());
    ASSERT_TRUE(term.wait_for_text("Dialing... 1", 15s)) << term.capture();

    const std::string screen = term.capture();
    // The main window's top frame with its centred title.
    std::string top = term.row(13);
    EXPECT_NE(top.find("\u250c"), std::string::npos) << top;
    EXPECT_NE(top.find(" MORVANE  Communications  Version 2.0 "), std::string::npos) << top;
    // The status bar on the bottom frame line.
    std::string bar = term.row(24);
    for (const char* label : {" ALT-X Exit", " Med ", " COM1  N81", "AGENDA.1", " F1 Help "})
        EXPECT_NE(bar.find(label), std::string::npos) << label << " in\n" << bar;
    // Time-stamped status lines inside the window, in order.
    size_t init = screen.find("  Initializing modem");
    size_t dial = screen.find("  Dialing... 1");
    EXPECT_NE(init, std::string::npos) << screen;
    EXPECT_NE(dial, std::string::npos) << screen;
    EXPECT_LT(init, dial);
    // The modem's echo appears in the host area above the window.
    size_t echo = screen.find("ATDT 5551234");
    EXPECT_NE(echo, std::string::npos) << screen;
    EXPECT_LT(echo, screen.find(" MORVANE  Communications"));

    ASSERT_TRUE(term.send_keys({"M-x"}));
    ASSERT_TRUE(term.wait_for_text("Thank you for using MORVANE", 15s)) << term.capture();
    auto status = term.wait_exit(15s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    const std::string after = term.capture();
    // The terminal is handed back: the drawn screen is gone, the text is plain.
    EXPECT_EQ(after.find("Communications  Version 2.0"), std::string::npos) << after;
    EXPECT_EQ(after.find("An error occurred"), std::string::npos) << after;
    const std::string log = dir.read("MORVANE.LOG");
    EXPECT_NE(log.find(" Exiting normally.\r\n"), std::string::npos) << log;
}

TEST(StartScreen, AResizedTerminalShowsTheScreenAtTheTopLeftOrSaysWhatItNeeds) {
    if (!testsupport::TmuxSession::available()) GTEST_SKIP() << "tmux is not available";
    Scratch dir;
    WriteDialOnly(dir);
    testsupport::Linesim modem(Modem());
    ASSERT_TRUE(modem.started()) << modem.diagnostics();
    const testsupport::TmuxSession::Options options = OnTheLine(dir, modem);
    testsupport::TmuxSession term(std::string(MORVANE_BIN_DIR) + "/morvane /COM1", options);
    ASSERT_TRUE(term.started());
    ASSERT_TRUE(term.wait_for_text("Dialing... 1", 15s)) << term.capture();
    const std::string title = term.row(13);

    ASSERT_TRUE(term.resize(70, 20));
    ASSERT_TRUE(term.wait_for_text("MORVANE needs a terminal of at least 80 x 25;", 15s)) << term.capture();
    EXPECT_TRUE(term.wait_for_text("this one is 70 x 20.", 15s)) << term.capture();
    EXPECT_EQ(term.capture().find("Communications  Version 2.0"), std::string::npos);

    // Larger than the PC screen: drawn whole at the top left, as at start.
    ASSERT_TRUE(term.resize(100, 32));
    ASSERT_TRUE(term.wait_for_text("Communications  Version 2.0", 15s)) << term.capture();
    EXPECT_EQ(term.row(13), title);
    EXPECT_NE(term.row(24).find(" ALT-X Exit"), std::string::npos) << term.capture();
    EXPECT_EQ(term.row(25), "");
    EXPECT_EQ(term.capture().find("needs a terminal"), std::string::npos) << term.capture();

    ASSERT_TRUE(term.send_keys({"M-x"}));
    ASSERT_TRUE(term.wait_for_text("Thank you for using MORVANE", 15s)) << term.capture();
    EXPECT_EQ(term.wait_exit(15s), 0);
}

TEST(StartScreen, AltXAfterTheLogonLogsOffAndHangsUp) {
    if (!testsupport::TmuxSession::available()) GTEST_SKIP() << "tmux is not available";
    Scratch dir;
    // A first task line that sends nothing and waits for nothing: the
    // login prompt is left for the logon.
    dir.write("AGENDA.1", "send \nwait 300\nSTOP\n");
    dir.write("MORVANE.CFG",
              "5551234 PHONE NUMBER\nATZ MODEM INIT\nguest USER NAME\n"
              "pw PASSWORD\n");
    // A host that prompts, then keeps whatever it gets until the call ends.
    dir.write("host.sh",
              "printf 'login: '; read u; printf 'Password: '; read p\n"
              "printf 'Terminal type? '; exec cat > " +
                  dir.path + "/received\n");
    testsupport::Linesim modem(Modem("* = CONNECT 14400\n", "sh " + dir.path + "/host.sh"));
    ASSERT_TRUE(modem.started()) << modem.diagnostics();

    const testsupport::TmuxSession::Options options = OnTheLine(dir, modem);
    testsupport::TmuxSession term(std::string(MORVANE_BIN_DIR) + "/morvane", options);
    ASSERT_TRUE(term.started());
    ASSERT_TRUE(term.wait_for_text("Logging onto Internet site", 15s)) << term.capture();
    ASSERT_TRUE(term.wait_for_text("Terminal type?", 15s)) << term.capture();
    // The agenda's 300-second pause now runs, the carrier watched.
    ASSERT_TRUE(term.send_keys({"M-x"}));
    ASSERT_TRUE(term.wait_for_text("Thank you for using MORVANE", 15s)) << term.capture();
    auto status = term.wait_exit(15s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    const std::string log = dir.read("MORVANE.LOG");
    EXPECT_NE(log.find(" Exiting normally.\r\n"), std::string::npos) << log;
    // The host got the orderly end's "bye" and "logout" (its terminal turns
    // carriage returns into line feeds), then the call ended.
    EXPECT_EQ(dir.read("received"), "bye\nlogout\n\n");
    std::ifstream sim_log(modem.log_path());
    const std::string sim(std::istreambuf_iterator<char>(sim_log), {});
    EXPECT_NE(sim.find("CONNECT\nESCAPE\nCMD ATH0\nHANGUP"), std::string::npos) << sim;
}

}  // namespace
