// How a text is shown in traces and messages.
#include "morvane/reading/text_escape.h"

// Each byte takes the first branch that matches, so quotes and backslashes must be tested before
// the printable range, which would let them through bare.
std::string EscapeText(const unsigned char* bytes, int len) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < len; ++i) {
        unsigned char c = bytes[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            // High four bits first; c is unsigned, so both indexes stay within 0..15.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}
