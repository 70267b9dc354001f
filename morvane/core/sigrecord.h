// The MORVANE.SIG record on disk: 218 bytes, little-endian, and the
// scramble its two passwords are kept under. Shared by MORVANE and the
// tool that writes the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "morvane/core/globals.h"

namespace sigfile {

inline constexpr std::size_t kRecordSize = 218;
// The scramble constant unless MORVANE_SIG_KEY names another: a byte no
// password character (printable ASCII) can equal.
inline constexpr unsigned kDefaultKey = 0xA5;

// The scramble constant: MORVANE_SIG_KEY as a number 1..255 (decimal, or
// hexadecimal with 0x), else the default. `valid` tells whether a set
// value was usable.
inline unsigned scramble_key(bool* valid = nullptr) {
    if (valid) *valid = true;
    const char* s = std::getenv("MORVANE_SIG_KEY");
    if (!s || !*s) return kDefaultKey;
    char* end = nullptr;
    long v = std::strtol(s, &end, 0);
    if (*end != '\0' || v < 1 || v > 255) {
        if (valid) *valid = false;
        return kDefaultKey;
    }
    return static_cast<unsigned>(v);
}

// Field offsets and sizes, in record order.
struct Field {
    std::size_t offset, size;
};
inline constexpr Field kAccess{0, 14}, kPassword{14, 20}, kFullAddress{34, 30}, kModemInit{64, 20}, kUserName{84, 20},
    kLocation{104, 20}, kPhone{124, 20}, kDownloadDir{144, 30}, kCustomZ{174, 40}, kTimeout{214, 2},
    kMaxRetries{216, 2};

// Copies a text field, cut so that it ends in a zero within the field.
inline void get_text(const unsigned char* rec, Field f, char* dst) {
    std::memcpy(dst, rec + f.offset, f.size);
    dst[f.size - 1] = '\0';
}
// Stores a text in a field, zero-padded; false when it does not fit.
inline bool put_text(unsigned char* rec, Field f, const char* src) {
    std::size_t n = std::strlen(src);
    if (n >= f.size) return false;
    std::memset(rec + f.offset, 0, f.size);
    std::memcpy(rec + f.offset, src, n);
    return true;
}
inline std::int16_t get_i16(const unsigned char* rec, Field f) {
    return static_cast<std::int16_t>(rec[f.offset] | (rec[f.offset + 1] << 8));
}
inline void put_i16(unsigned char* rec, Field f, std::int16_t v) {
    auto u = static_cast<std::uint16_t>(v);
    rec[f.offset] = static_cast<unsigned char>(u & 0xFF);
    rec[f.offset + 1] = static_cast<unsigned char>(u >> 8);
}

// Decodes the 218 bytes into a record; every text ends within its field.
inline void decode(const unsigned char* rec, test* out) {
    get_text(rec, kAccess, out->accesspassword);
    get_text(rec, kPassword, out->password);
    get_text(rec, kFullAddress, out->fulladdress);
    get_text(rec, kModemInit, out->modeminit);
    get_text(rec, kUserName, out->username);
    get_text(rec, kLocation, out->location);
    get_text(rec, kPhone, out->phone);
    get_text(rec, kDownloadDir, out->downloaddir);
    get_text(rec, kCustomZ, out->CustomZ);
    out->timeout = get_i16(rec, kTimeout);
    out->maxretries = get_i16(rec, kMaxRetries);
}

// Encodes a record into 218 bytes; false when a text does not fit its field.
inline bool encode(const test& in, unsigned char* rec) {
    std::memset(rec, 0, kRecordSize);
    bool ok = put_text(rec, kAccess, in.accesspassword) && put_text(rec, kPassword, in.password) &&
              put_text(rec, kFullAddress, in.fulladdress) && put_text(rec, kModemInit, in.modeminit) &&
              put_text(rec, kUserName, in.username) && put_text(rec, kLocation, in.location) &&
              put_text(rec, kPhone, in.phone) && put_text(rec, kDownloadDir, in.downloaddir) &&
              put_text(rec, kCustomZ, in.CustomZ);
    put_i16(rec, kTimeout, in.timeout);
    put_i16(rec, kMaxRetries, in.maxretries);
    return ok;
}

// Scrambles or unscrambles a text in place with `key`: each byte up to the
// first zero is XORed; a byte that becomes zero ends the text there.
inline void scramble(char* text, unsigned key) {
    for (std::size_t i = 0; i < std::strlen(text); ++i)
        text[i] = static_cast<char>(static_cast<unsigned char>(text[i]) ^ key);
}

}  // namespace sigfile
