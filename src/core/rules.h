#pragma once

#include <cstdint>
#include <string_view>

namespace sorvanite {

// Whether `text` is a square: file and rank, as in e4.
bool isSquare(std::string_view text);
// A move as GUIs and the device write it, in coordinates: e2e4, or e7e8q.
// Whether `text` begins like one: two squares.
bool hasMoveShape(std::string_view text);
// A whole move: the shape and, for a promotion, one piece letter.
bool isMove(std::string_view text);
// Whether the device takes `move`: it promotes only to a queen.
bool deviceTakes(std::string_view move);
// The piece a pawn that reaches the last rank becomes on the device.
inline constexpr char kDevicePromotion = 'q';

// The device accepts a draw only in a long game: past its 80th move.
inline bool deviceAcceptsDraw(std::int32_t moveNumber) { return moveNumber > 80; }

// The device's clock: the two figures a game start carries.
struct Clock {
    std::int32_t baseSeconds = 120;
    std::int32_t secondsPerMove = 12;
};

// A clock as "level MPS BASE INC" gives it; BASE in minutes or
// minutes:seconds. Figures the line leaves out keep these.
struct Level {
    std::int32_t moves = 0;  // per period; 0 for the whole game
    std::int32_t baseSeconds = 120;
    std::int32_t increment = 12;
};

// The fields after "level", read as a "%d %d %d" scan reads them: it stops
// at the first that is not there.
Level readLevel(const char* fields);
// The device thinks the period's share of each move, or without moves per
// period the increment.
Clock clockFor(const Level& level);
// As clockFor, but never less than a second a move while there is time
// (40 moves in 20 s), which the device cannot think in.
Clock clockWithASecondAMove(const Level& level);
// A fixed time a move ("st", UCI's movetime): whole seconds, a fraction
// rounded up, at most a day; a 40-move period of 40 times that.
Clock clockForTimePerMove(double seconds);
// "time": the time left, in centiseconds, as the clock's base.
inline std::int32_t secondsOf(std::int32_t centiseconds) { return centiseconds / 100; }

}  // namespace sorvanite
