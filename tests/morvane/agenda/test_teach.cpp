// Teach mode: the three explanation windows with their texts and colours,
// shown before opening a site, changing directory and fetching a file,
// and "=" switching them off for the rest of the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/morvane/agenda_fixture.h"
#include "morvane/agenda/agenda.h"
#include "morvane/core/globals.h"
#include "pc/keyboard.h"
#include "pc/renderer.h"
#include "pc/screen.h"
#include "support/screen_dump.h"

namespace agendatest {
namespace {

// A reader at the keyboard: every 100 program ms it looks for an open
// explanation, notes its title row and answers it with the next key.
class Learner {
public:
    Learner(pc::ManualClock& clock, std::vector<char> keys) : clock_(clock), keys_(std::move(keys)) {
        EXPECT_EQ(pipe(fds_), 0);
        pc::keyboard().set_fd(fds_[0]);
        Look();
    }
    ~Learner() {
        *alive_ = false;
        pc::keyboard().set_fd(-1);
        close(fds_[0]);
        close(fds_[1]);
    }
    std::vector<std::string> titles;  // each explanation seen, by title
    std::vector<pc::Screen> screens;  // the screen while it was shown

private:
    void Look() {
        // The callback captures its own copy of the shared pointer, so the flag outlives the
        // learner. `this` may be used only after the flag has been tested.
        auto alive = alive_;
        clock_.at(clock_.now() + 100, [this, alive] {
            if (!*alive) return;
            std::string screen = pc::screen().dump_text();
            const char* names[] = {"FTP [host site]", "CD [directory]", "GET [filename]"};
            bool open = screen.find("*- press any key -*") != std::string::npos;
            // Once the keys are used up, further windows are neither answered nor noted. A test
            // that wants to prove that no more windows open must therefore supply spare keys. A
            // window still open at the next look would be noted again, so each key has to close
            // its window within 100 ms.
            if (open && answered_ < keys_.size()) {
                for (const char* n : names)
                    if (screen.find(n) != std::string::npos) titles.push_back(n);
                // The screen is copied before the key is written, while the window is still up.
                screens.push_back(pc::screen());
                char k = keys_[answered_++];
                EXPECT_EQ(write(fds_[1], &k, 1), 1);
            }
            // Each look schedules the next one, so the checks go on until the flag is cleared.
            Look();
        });
    }
    pc::ManualClock& clock_;
    std::vector<char> keys_;
    std::size_t answered_ = 0;
    int fds_[2] = {-1, -1};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class Teach : public AgendaTest {
protected:
    // One site, one directory and two files, then a put, a listing and a
    // leech, each answered well by the host.
    void RunTasks() {
        host_->on("ftp site.example\n", "Connected to site.example.\r\nName (site:me): ");
        host_->on("ftp\r", "331 ok\r\nPassword:");
        host_->on("-me@pc.example\r", "230 Anonymous access granted\r\n");
        host_->on("hash\r", "Hash mark printing on\r\n");
        host_->on("cd /pub\n", "250 CWD command successful\r\n");
        host_->on("asc\r", "200 Type set to A.\r\n", -1);
        host_->on("get a.txt\n\r", "226 Transfer complete\r\n");
        host_->on("get b.txt\n\r", "226 Transfer complete\r\n");
        host_->on("put c.txt\n", "226 Transfer complete\r\n");
        host_->on("ls -lt\r", "226 Transfer complete\r\n");
        host_->on("bin\r", "200 Type set to I.\r\n");
        host_->on("mget *.*\r", "ftp> ");
        host_->start();
        struct Task {
            int code;
            const char* todo;
            const char* file;
        };
        const Task tasks[] = {{TASK_FTP, "ftp site.example\n", ""}, {TASK_CD, "cd /pub\n", ""},
                              {TASK_GET, "get a.txt\n\r", "a.txt"}, {TASK_GET, "get b.txt\n\r", "b.txt"},
                              {TASK_PUT, "put c.txt\n", "c.txt"},   {TASK_NEWFILES, "new 5\n\r", ""},
                              {TASK_LEECH, "leech all\n", ""}};
        for (const Task& t : tasks) {
            CURRENT_TASK = t.code;
            std::strcpy(Todo, t.todo);
            std::strcpy(FileName, t.file);
            ASSERT_FALSE(Perform());
        }
    }
};

TEST_F(Teach, ExplanationsComeBeforeSiteDirectoryAndEachFile) {
    Interact = 1;
    Learner learner(clock_, {'a', 'b', 'c', 'd', 'e', 'f'});
    RunTasks();
    EXPECT_EQ(learner.titles,
              (std::vector<std::string>{"FTP [host site]", "CD [directory]", "GET [filename]", "GET [filename]"}));
    EXPECT_EQ(Interact, 1);
    EXPECT_EQ(ScreenText().find("press any key"), std::string::npos) << "windows closed";
    EXPECT_STREQ(CurrentSite, "site.example");
    EXPECT_NE(host_->received().find("get b.txt"), std::string::npos);
}

TEST_F(Teach, EqualsSignEndsTeachMode) {
    Interact = 1;
    // The first window takes "=". The three spare keys would answer and record the directory and
    // file windows if they still opened, so the single title proves that they did not.
    Learner learner(clock_, {'=', 'x', 'x', 'x'});
    RunTasks();
    EXPECT_EQ(learner.titles, (std::vector<std::string>{"FTP [host site]"}));
    EXPECT_EQ(Interact, 0);
}

// Each window: its rows, frame and title colours, and every text centred
// on its row in its colour (the closing prompt in its own).
TEST_F(Teach, WindowTextsAndColours) {
    struct Text {
        int row;  // screen row
        const char* text;
    };
    struct Window {
        int task, top, bottom;
        const char* title;
        std::vector<Text> texts;
    };
    const Window windows[] = {
        {1,
         5,
         18,
         "  FTP [host site]  ",
         {{8, "MORVANE is currently logging onto an FTP site."},
          {10, "F.T.P. stands for FILE TRANSFER PROTOCOL, which means"},
          {11, "we can both send or receive files from here."},
          {13, "We will be logging on as 'anonymous' or 'ftp' since"},
          {14, "we don't have an account at this site."},
          {16, "*- press any key -*"}}},
        {2,
         3,
         20,
         "  CD [directory]  ",
         {{6, "We are changing to another directory."},
          {8, "Each Internet site has several hundred"},
          {9, "directories, all of which have different"},
          {10, "types of files.  To change a directory,"},
          {11, "you would type 'CD /DIRECTORY'.  The public"},
          {12, "files are normally below the /PUB directory"},
          {13, "and are available to everyone."},
          {14, "Internet directories have a forward slash"},
          {15, "mark->'/'  rather than a backward one->'\\' "},
          {17, "*- press any key -*"}}},
        {3,
         3,
         20,
         "  GET [filename]  ",
         {{6, "We are getting a file."},
          {7, "On the Net, instead of 'downloading' a file, we"},
          {8, "'get' it.  This command transfers the file from"},
          {9, "this site to our local storage space.  Then, we"},
          {10, "download it to our personal computer later."},
          {11, "Most Internet sites charge us money if we exceed"},
          {12, "our designated storage space.  So it's a good idea"},
          {13, "to download the files before we log off."},
          {15, "*- press any key -*"}}},
    };
    for (const Window& w : windows) {
        SCOPED_TRACE(w.title);
        Learner learner(clock_, {'k'});
        Interactive(w.task);
        ASSERT_EQ(learner.screens.size(), 1u);
        const pc::Screen& snapshot = learner.screens[0];
        // Frame corners and colour.
        EXPECT_EQ(snapshot.get(w.top, 10), (pc::Cell{0xDA, 0x50}));
        EXPECT_EQ(snapshot.get(w.bottom, 68), (pc::Cell{0xD9, 0x50}));
        EXPECT_EQ(snapshot.get(w.top + 1, 11).attr, 0x54);
        // Title centred on the top frame line.
        std::string top = snapshot.row_bytes(w.top);
        std::size_t at = top.find(w.title);
        ASSERT_NE(at, std::string::npos);
        EXPECT_LE(std::abs(static_cast<int>(at + std::strlen(w.title) / 2) - 39), 1);
        EXPECT_EQ(snapshot.get(w.top, static_cast<int>(at) + 2).attr, 0x5F);
        for (const Text& t : w.texts) {
            std::string row = snapshot.row_bytes(t.row);
            int len = static_cast<int>(std::strlen(t.text));
            int col = 11 + (57 - len) / 2;
            EXPECT_EQ(row.substr(static_cast<std::size_t>(col), static_cast<std::size_t>(len)), t.text);
            bool prompt = std::strcmp(t.text, "*- press any key -*") == 0;
            EXPECT_EQ(snapshot.get(t.row, col).attr, prompt ? 0x5E : 0x5F) << t.text;
        }
    }
    Interactive(4);  // not an explanation: nothing at all
    EXPECT_EQ(ScreenText().find("press any key"), std::string::npos);
}

// The whole screen while the explanation before a site opens is up, as a
// golden screen (text and colours).
TEST_F(Teach, TheSiteExplanationIsItsGoldenScreen) {
    Learner learner(clock_, {'k'});
    Interactive(1);
    ASSERT_EQ(learner.screens.size(), 1u);
    EXPECT_TRUE(testsupport::MatchesGolden(testsupport::ScreenShot(learner.screens[0]), "morvane/teach"));
}

}  // namespace
}  // namespace agendatest
