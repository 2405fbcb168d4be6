/*
 * Holds the move and clock rules that the doors share. Move text is checked for shape, for a
 * promotion letter, and for whether the device takes it, which it does only with a queen
 * promotion. A GUI's level or time per move becomes a Clock of base seconds and seconds per move.
 */
#include "core/rules.h"

#include <algorithm>
#include <cmath>

#include "core/number_scan.h"

namespace sorvanite {

bool isSquare(std::string_view text) {
    return text.size() == 2 && text[0] >= 'a' && text[0] <= 'h' && text[1] >= '1' && text[1] <= '8';
}

bool hasMoveShape(std::string_view text) {
    return text.size() >= 4 && isSquare(text.substr(0, 2)) && isSquare(text.substr(2, 2));
}

bool isMove(std::string_view text) {
    return hasMoveShape(text) &&
           (text.size() == 4 || (text.size() == 5 && std::string_view("qrbnQRBN").find(text[4]) != std::string_view::npos));
}

bool deviceTakes(std::string_view move) {
    return hasMoveShape(move) && (move.size() == 4 || (move.size() == 5 && (move[4] == 'q' || move[4] == 'Q')));
}

Level readLevel(const char* fields) {
    Level level;
    const char* rest = scanNumber(fields, level.moves);
    if (rest) rest = scanBaseTime(rest, level.baseSeconds);
    // Each field is read only if the one before it was found, so missing fields keep Level's
    // defaults.
    if (rest) scanNumber(rest, level.increment);
    return level;
}

Clock clockFor(const Level& level) {
    // For example, 40 moves in 300 seconds gives 7 seconds a move. Without a move count, the
    // increment is used.
    return {level.baseSeconds, level.moves > 0 ? level.baseSeconds / level.moves : level.increment};
}

Clock clockWithASecondAMove(const Level& level) {
    Clock clock = clockFor(level);
    // For example, 30 seconds for 40 moves would give 0 seconds a move, so it is raised to 1.
    if (level.moves > 0 && level.baseSeconds > 0) clock.secondsPerMove = std::max(clock.secondsPerMove, 1);
    return clock;
}

Clock clockForTimePerMove(double seconds) {
    if (!(seconds > 1)) seconds = 1;  // none, or not a number
    // For example, 2.5 becomes 3 seconds a move with a base of 120. The 86400 cap keeps whole * 40
    // within 32 bits.
    auto whole = static_cast<std::int32_t>(std::ceil(std::min(seconds, 86400.0)));
    return {whole * 40, whole};
}

}  // namespace sorvanite
