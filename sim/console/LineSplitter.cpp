#include "sim/console/LineSplitter.h"

namespace nBoardSim {

namespace {

std::string withoutCarriageReturn(std::string line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace

std::vector<std::string> LineSplitter::feed(const char *bytes, std::size_t count)
{
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] == '\n') {
            lines.push_back(withoutCarriageReturn(std::move(m_partial)));
            m_partial.clear();
        } else {
            m_partial += bytes[i];
        }
    }
    return lines;
}

std::vector<std::string> LineSplitter::finish()
{
    std::vector<std::string> lines;
    if (!m_partial.empty())
        lines.push_back(withoutCarriageReturn(std::move(m_partial)));
    m_partial.clear();
    return lines;
}

} // namespace nBoardSim
