// Fuzz target: the settings readers. The input is read as a MORVANE.CFG
// stream, its first 218 bytes as a MORVANE.SIG record, and as an auxiliary
// .CFG file for the key lookup. Aborts when a setting is left without its
// terminator within its buffer, or a read goes outside the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/core/sigrecord.h"

namespace {

// Aborts unless `text` ends within its `size` bytes.
void check_text(const char* text, std::size_t size) {
    if (::strnlen(text, size) >= size) std::abort();
}

// Every text setting must still hold its terminator.
void check_settings() {
    check_text(FullUserName, sizeof FullUserName);
    check_text(InitString, sizeof InitString);
    check_text(UserId, sizeof UserId);
    check_text(UserLoc, sizeof UserLoc);
    check_text(Password, sizeof Password);
    check_text(CarrierPhone, sizeof CarrierPhone);
    check_text(CustomZmodem, sizeof CustomZmodem);
    check_text(user.downloaddir, sizeof user.downloaddir);
    check_text(user.accesspassword, sizeof user.accesspassword);
    check_text(szTemp, sizeof szTemp);
    check_text(CfgDownloadDir, sizeof CfgDownloadDir);
    if (DownloadDir && DownloadDir != user.downloaddir && DownloadDir != CfgDownloadDir) std::abort();
}

// Clears the settings the readers fill.
void reset() {
    FullUserName[0] = InitString[0] = UserId[0] = UserLoc[0] = Password[0] = '\0';
    CarrierPhone[0] = CustomZmodem[0] = szTemp[0] = '\0';
    DownloadDir = nullptr;
    CfgDownloadDir[0] = '\0';
    user = test{};
    szTIMEOUT = 30;
    MaxRetries = 20;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    reset();
    if (size > 0) {
        std::FILE* f = ::fmemopen(const_cast<std::uint8_t*>(data), size, "r");
        if (f) {
            int r = ApplyConfigStream(f);
            std::fclose(f);
            if (r != 0 && MaxRetries >= 1 && MaxRetries <= 100) std::abort();
        }
    }
    check_settings();

    reset();
    if (size >= sigfile::kRecordSize) {
        sigfile::decode(data, &user);
        int r = ApplySigRecord();
        if ((r != 0) != (MaxRetries < 1 || MaxRetries > 500)) std::abort();
        check_settings();
    }

    // The key lookup reads a real file, as the program does.
    static char name[] = "/tmp/config_fuzz.cfg";
    if (std::FILE* out = std::fopen(name, "wb")) {
        std::fwrite(data, 1, size, out);
        std::fclose(out);
        if (CheckIni(name, "filename")) check_text(szTemp, sizeof szTemp);
    }
    return 0;
}
