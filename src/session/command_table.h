#pragma once

#include <string>
#include <string_view>

#include "session/session.h"

namespace sorvanite {

using CommandHandler = void (*)(Session& session, const char* line);

// One row of the command table: a line that begins with `keyword` goes to
// `handler`. A row with an empty keyword matches lines of the move shape.
struct CommandRow {
    std::string_view keyword;
    CommandHandler handler;
};

// Acts on one front-end line. Lines that match no row are ignored.
void dispatchCommand(Session& session, const char* line);

// The newer front doors' clock for the device, as a "level" line: `line`
// itself, unless its period gives less than a second a move (40 moves in
// 20 s), which the device cannot think in. Then the same base time with a
// whole second a move: a fraction of a second rounds up, as "st" does.
std::string levelWithASecondAMove(std::string_view line);

// Whether `line` begins like a coordinate move: file, rank, file, rank.
bool hasMoveShape(const char* line);

}  // namespace sorvanite
