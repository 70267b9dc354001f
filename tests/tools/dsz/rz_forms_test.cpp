// The forms of a file offer the scan must know, checked against the real
// rz: each one, played to rz on its own, makes rz create the file, and the
// scan of the same bytes finds the offer. So the scan follows rz where a
// hostile sender would lead it, whichever rz is installed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <thread>

#include "crafted_sender.h"
#include "receiver_run.h"
#include "support/linesim_fixture.h"
#include "tools/dsz/offer_scanner.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RzTakesTheForms, EachFormMakesRzCreateTheFileAndTheScanFindsIt) {
    if (std::system("command -v rz >/dev/null") != 0) GTEST_SKIP() << "lrzsz is not installed (apt-get install lrzsz)";
    std::string scratch = testsupport::make_scratch_dir("rz-forms");
    for (const auto& form : crafted::offer_forms("form.txt", 5)) {
        SCOPED_TRACE(form.what);
        std::string dir = scratch + "/dl";
        fs::remove_all(dir);
        fs::create_directories(dir);
        dsztest::ReceiverRun rz({"rz", "-R", "-E"}, dir, scratch + "/rz.err");
        ASSERT_TRUE(rz.started());
        crafted::Played played = crafted::play(rz.line(), crafted::offer_script(form, "hello"));
        EXPECT_TRUE(played.finished) << "rz stopped answering";
        // rz has taken the offer once the file exists (a YMODEM one at
        // once, empty; a ZMODEM one whole once the session ends).
        bool created = false;
        for (int i = 0; i < 50 && !created; ++i) {
            created = fs::exists(dir + "/form.txt");
            if (!created) std::this_thread::sleep_for(100ms);
        }
        rz.wait(form.ymodem ? 0ms : 5000ms);
        EXPECT_TRUE(created) << "rz did not take the form: " << dsztest::file_bytes(scratch + "/rz.err");
        if (!form.ymodem) {
            EXPECT_EQ(dsztest::file_bytes(dir + "/form.txt"), "hello");
        }

        dsz::OfferScanner scanner;
        std::vector<dsz::Offer> found;
        scanner.scan(played.sent, found);
        bool seen = false;
        for (const auto& offer : found) seen = seen || offer.name == "form.txt";
        EXPECT_TRUE(seen) << "the scan missed what rz took";
    }
    fs::remove_all(scratch);
}

}  // namespace
