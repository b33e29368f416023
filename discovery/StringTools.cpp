// SPDX-License-Identifier: GPL-3.0-or-later
#include "discovery/StringTools.h"

#include <cctype>

namespace nVelmora {

namespace {

const char *const WHITE_SPACE = " \t\n\r\v\f";

char lowered(char c)
{
    // std::tolower is undefined for negative values other than EOF, which a byte above 0x7F
    // becomes where char is signed.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

} // namespace

bool startsWith(const std::string &text, const std::string &prefix, bool caseSensitive)
{
    // Also keeps text[i] in range in the loop below.
    if (prefix.size() > text.size())
        return false;
    if (caseSensitive)
        return text.compare(0, prefix.size(), prefix) == 0;
    for (std::string::size_type i = 0; i < prefix.size(); ++i) {
        if (lowered(text[i]) != lowered(prefix[i]))
            return false;
    }
    return true;
}

void trim(std::string &text)
{
    const std::string::size_type last = text.find_last_not_of(WHITE_SPACE);
    if (last == std::string::npos) {
        text.clear();
        return;
    }
    // "  a b " has last = 4: cutting from 5 leaves "  a b", then two leading characters go, giving
    // "a b".
    text.erase(last + 1);
    text.erase(0, text.find_first_not_of(WHITE_SPACE));
}

} // namespace nVelmora
