#pragma once

#include <string>
#include <vector>

namespace nBoardSim {

// Cuts a byte stream read in pieces into lines: a line ends at LF; a CR before it is dropped.
class LineSplitter
{
public:
    // The lines completed by `bytes`, in order.
    std::vector<std::string> feed(const char *bytes, std::size_t count);
    // What is left at the end of the input, as a last line when not empty.
    std::vector<std::string> finish();

private:
    std::string m_partial;
};

} // namespace nBoardSim
