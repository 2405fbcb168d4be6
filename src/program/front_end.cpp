#include "program/front_end.h"

#include <cstring>

namespace sorvanite {

bool readLine(std::streambuf& input, std::string& line, std::size_t longest) {
    using Traits = std::streambuf::traits_type;
    line.clear();
    std::size_t length = 0;  // characters in the line so far, kept or not
    bool lastWasCr = false;
    bool sawAny = false;
    for (Traits::int_type next = input.sbumpc(); !Traits::eq_int_type(next, Traits::eof()); next = input.sbumpc()) {
        sawAny = true;
        char c = Traits::to_char_type(next);
        if (c == '\n') {
            if (lastWasCr && length <= longest) line.pop_back();
            break;
        }
        if (++length <= longest) line.push_back(c);
        lastWasCr = c == '\r';
    }
    line.resize(std::strlen(line.c_str()));
    return sawAny;
}

bool FrontEnd::readFrontEndLine(FrontEndLine& line) {
    // Lines written while handling the previous command must reach the front
    // end before we wait for its next one, or both sides would wait.
    output_.flush();
    std::string text;
    if (!input_.rdbuf() || !readLine(*input_.rdbuf(), text, kFrontEndLineSize - 1)) return false;
    line[text.copy(line, kFrontEndLineSize - 1)] = '\0';
    return true;
}

void FrontEnd::sendToFrontEnd(std::string_view text) {
    transcript_.record({"<== ", text, "\r\n"});
    output_.write(text.data(), static_cast<std::streamsize>(text.size()));
    output_.put('\n');
}

}  // namespace sorvanite
