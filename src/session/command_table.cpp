/*
 * Sends each front-end line to a handler by trying a fixed table's rows in order: a row matches
 * when the line begins with its keyword, and the final row with an empty keyword takes lines of
 * the move shape and passes them to relayMove. Most handlers only set SessionState fields or send
 * a reply. The game on the device does not start when "new" or "level" arrive; those mark it
 * pending, and relayGo or relayMove start it later.
 */
#include "session/command_table.h"

#include <cstring>

#include "session/move_relay.h"
#include "core/number_scan.h"
#include "core/rules.h"

namespace sorvanite {
namespace {

// Clears deviceWhite and the move count, so the device plays Black unless a later "white" line
// sets it.
void startNewGame(Session& session, const char*) {
    session.state.newGamePending = true;
    session.state.deviceWhite = false;
    session.state.moveNumber = 0;
}

void setLevel(Session& session, const char* line) {
    SessionState& state = session.state;
    Level level = readLevel(line + std::strlen("level"));
    Clock clock = clockFor(level);
    state.movesPerControl = level.moves;
    state.baseSeconds = clock.baseSeconds;
    state.secondsPerMove = clock.secondsPerMove;
    state.levelSet = true;
}

void setDeviceWhite(Session& session, const char*) { session.state.deviceWhite = true; }

void setTime(Session& session, const char* line) {
    std::int32_t centiseconds = 0;
    // When no number can be scanned, baseSeconds keeps its earlier value.
    if (scanNumber(line + std::strlen("time"), centiseconds)) session.state.baseSeconds = secondsOf(centiseconds);
}

void answerDraw(Session& session, const char*) {
    // The device never offers a draw of its own.
    if (deviceAcceptsDraw(session.state.moveNumber)) session.frontEnd.sendToFrontEnd("computer offers a draw");
}

void answerBogus(Session& session, const char*) { session.frontEnd.sendToFrontEnd(""); }

void ignoreLine(Session&, const char*) {}

void requestQuit(Session& session, const char*) { session.state.quitRequested = true; }

void relayGoCommand(Session& session, const char*) { relayGo(session); }

// The rows in the order they are tried; the first match wins.
constexpr CommandRow kCommandTable[] = {
    {"new", startNewGame},
    {"level", setLevel},
    {"white", setDeviceWhite},
    {"go", relayGoCommand},
    {"time", setTime},
    {"draw", answerDraw},
    {"bogus", answerBogus},
    {"rating", ignoreLine},
    {"name", ignoreLine},
    {"quit", requestQuit},
    {"", relayMove},
};

}  // namespace

void dispatchCommand(Session& session, const char* line) {
    std::string_view text(line);
    for (const CommandRow& row : kCommandTable) {
        // Matching is by prefix, so "newgame" also runs startNewGame. A line that matches no row,
        // including one without the move shape, falls through with no effect and no reply.
        bool matches = row.keyword.empty() ? hasMoveShape(text) : text.starts_with(row.keyword);
        if (matches) {
            row.handler(session, line);
            return;
        }
    }
}

}  // namespace sorvanite
