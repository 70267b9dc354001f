// Words typed into the remote shell.
#include <cstring>

#include "morvane/core/core.h"

// Quotes a word for the remote shell unless it is plain already.
bool ShellWord(const char* word, char* out, std::size_t size) {
    const char* plain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-+/,:@%=*?[]";
    std::size_t len = std::strlen(word);
    if (len > 0 && std::strspn(word, plain) == len) {
        if (len >= size) return false;
        std::memcpy(out, word, len + 1);
        return true;
    }
    std::size_t o = 0;
    auto put = [&](const char* s) {
        for (; *s; ++s) {
            if (o + 1 >= size) return false;
            out[o++] = *s;
        }
        return true;
    };
    if (!put("'")) return false;
    for (const char* p = word; *p; ++p) {
        char one[2] = {*p, '\0'};
        if (!put(*p == '\'' ? "'\\''" : one)) return false;
    }
    if (!put("'")) return false;
    out[o] = '\0';
    return true;
}
