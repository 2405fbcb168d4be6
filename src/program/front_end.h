#pragma once

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "transcript/transcript.h"

namespace sorvanite {

// A front-end command line: at most 255 characters and a NUL.
inline constexpr std::size_t kFrontEndLineSize = 256;
using FrontEndLine = char[kFrontEndLineSize];

// Reads one line from `input`, without its LF or a CR right before it; a NUL
// ends its text. Characters past the `longest`th are read and dropped up to
// the LF: acting on them as a line of their own would run commands nobody
// sent. A last line without LF still counts. False at end of input.
bool readLine(std::streambuf& input, std::string& line, std::size_t longest);

// The front end's side of the conversation: command lines in, reply lines out.
class FrontEnd {
public:
    FrontEnd(std::istream& input, std::ostream& output, Transcript& transcript)
        : input_(input), output_(output), transcript_(transcript) {}

    // Delivers everything written so far, then reads the next line as
    // readLine does, keeping 255 characters at most.
    bool readFrontEndLine(FrontEndLine& line);

    // Records `text` and writes it as one line to the front end.
    void sendToFrontEnd(std::string_view text);

private:
    std::istream& input_;
    std::ostream& output_;
    Transcript& transcript_;
};

}  // namespace sorvanite
