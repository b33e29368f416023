// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A small VCD reader for tests: signal names and widths from the header and the value changes
// after the initial dump. Enough to compare the writer's output with what other tools read back.

#include <cstdint>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vcdtest {

struct Change
{
    std::uint64_t time;
    std::string signal;
    std::string value; // binary digits without the "b", or "x"
    bool operator==(const Change &o) const { return time == o.time && signal == o.signal && value == o.value; }
};

inline std::ostream &operator<<(std::ostream &out, const Change &c)
{
    return out << "#" << c.time << " " << c.signal << "=" << c.value;
}

struct Vcd
{
    std::map<std::string, std::string> names; // identifier -> name
    std::map<std::string, int> widths;        // name -> width
    std::vector<Change> changes;
    std::string timescale;
};

// A value change as a VCD reader accepts it: at least one digit, only 0 1 x z, no more digits
// than the signal is wide, and an identifier that a $var declared. Throws on anything else, so a
// malformed trace fails the test that reads it on any machine, with or without GTKWave's tools.
inline void checkValueChange(const Vcd &vcd, const std::string &digits, const std::string &id)
{
    const auto name = vcd.names.find(id);
    if (digits.empty() || digits.find_first_not_of("01xXzZ") != std::string::npos || name == vcd.names.end()
        || digits.size() > static_cast<std::size_t>(vcd.widths.at(name->second)))
        throw std::runtime_error("malformed VCD value change: digits \"" + digits + "\", identifier \"" + id + "\"");
}

// A last line without its line end is left out: a file still being written may end mid-line.
inline Vcd parseVcd(const std::string &text)
{
    Vcd vcd;
    std::istringstream in(text.substr(0, text.rfind('\n') + 1));
    std::string word;
    std::uint64_t time = 0;
    bool inDump = false;
    while (in >> word) {
        if (word == "$var") {
            std::string type, width, id, name;
            in >> type >> width >> id >> name;
            vcd.names[id] = name;
            vcd.widths[name] = std::stoi(width);
            while (in >> word && word != "$end") {
            }
        } else if (word == "$timescale") {
            in >> vcd.timescale;
        } else if (word == "$dumpvars") {
            inDump = true;
        } else if (word == "$end") {
            inDump = false;
        } else if (word[0] == '$') {
            while (in >> word && word != "$end") {
            }
        } else if (word[0] == '#') {
            time = std::stoull(word.substr(1));
        } else if (word[0] == 'b' || word[0] == 'B') {
            std::string id;
            in >> id;
            checkValueChange(vcd, word.substr(1), id);
            if (!inDump)
                vcd.changes.push_back({time, vcd.names[id], word.substr(1)});
        } else {
            checkValueChange(vcd, word.substr(0, 1), word.substr(1));
            if (!inDump)
                vcd.changes.push_back({time, vcd.names[word.substr(1)], word.substr(0, 1)});
        }
    }
    return vcd;
}

// Binary digits without leading zeros, as the writer and fst2vcd both may write them.
inline std::string bits(std::uint32_t value)
{
    std::string text;
    for (int bit = 31; bit >= 0; --bit)
        if (!text.empty() || ((value >> bit) & 1u) || bit == 0)
            text += ((value >> bit) & 1u) ? '1' : '0';
    return text;
}

inline std::string trimmed(const std::string &digits)
{
    const auto first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

// The values a signal took, in order, leading zeros dropped.
inline std::vector<std::string> valuesOf(const Vcd &vcd, const std::string &signal)
{
    std::vector<std::string> values;
    for (const Change &c : vcd.changes)
        if (c.signal == signal)
            values.push_back(c.value == "x" ? c.value : trimmed(c.value));
    return values;
}

} // namespace vcdtest
