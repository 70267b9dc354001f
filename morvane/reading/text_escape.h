// A text as MORVANE's traces and the agenda check's messages show it, so
// that the same bytes read alike in both.
#pragma once

#include <string>

// `bytes` as printable ASCII: printable ASCII as it is, a quote and a
// backslash escaped, CR LF TAB as \r \n \t, any other byte as \xHH.
std::string EscapeText(const unsigned char* bytes, int len);
