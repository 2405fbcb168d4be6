#include "session/move_relay.h"

#include <cstdio>
#include <string>

#include "core/number_scan.h"

namespace sorvanite {
namespace {

// "%d. ... %s" with the number the device's move has in this game.
void sendNumberedMove(Session& session, const std::string& move) {
    char number[16];
    std::snprintf(number, sizeof number, "%d. ... ", static_cast<int>(saturatingIncrement(session.state.moveNumber)));
    session.frontEnd.sendToFrontEnd(number + move);
}

// Whether the device answered; a failed line is told to the front end, and
// ends the run.
bool answered(Session& session, const DeviceAnswer& answer) {
    if (answer.kind == DeviceAnswer::Gone && !session.state.deviceGone) {
        session.state.deviceGone = true;
        session.frontEnd.sendToFrontEnd(kDeviceGoneNotice);
    }
    return answer.kind != DeviceAnswer::Gone && answer.kind != DeviceAnswer::Ending;
}

// Whether the device is in step for a move: a game start that was due has
// been answered.
bool startGameIfReady(Session& session, bool deviceWhite) {
    SessionState& state = session.state;
    if (!state.newGamePending || !state.levelSet) return true;
    state.newGamePending = false;
    state.levelSet = false;
    DeviceAnswer answer = session.game.start(deviceWhite, {state.baseSeconds, state.secondsPerMove});
    if (!answered(session, answer)) return false;
    if (deviceWhite) sendNumberedMove(session, answer.line());
    return true;
}

}  // namespace

void relayGo(Session& session) {
    if (session.state.deviceWhite) startGameIfReady(session, true);
}

void relayMove(Session& session, const char* line) {
    SessionState& state = session.state;
    // The game starts on the device even if the move below is then refused:
    // the device must be in a game before it sees any MOVE. A game start the
    // device never answered (the run is ending) sends no move after it.
    if (!state.deviceWhite && !startGameIfReady(session, false)) return;
    DeviceAnswer answer = session.game.play(line);
    if (answer.kind == DeviceAnswer::NotRelayed) session.frontEnd.sendToFrontEnd("Illegal move");
    if (!answered(session, answer) || answer.kind == DeviceAnswer::NotRelayed) return;

    if (answer.kind == DeviceAnswer::Illegal) {
        session.frontEnd.sendToFrontEnd(*answer.text);
    } else if (answer.kind == DeviceAnswer::Acknowledged) {
        state.moveNumber = saturatingIncrement(state.moveNumber);
        session.frontEnd.sendToFrontEnd(*answer.text);
    } else {
        // The number shown is the one of the device's move: as White it is
        // counted before its line is formed, as Black after.
        if (state.deviceWhite) state.moveNumber = saturatingIncrement(state.moveNumber);
        sendNumberedMove(session, answer.move);
        if (answer.text) session.frontEnd.sendToFrontEnd(*answer.text);
        if (!state.deviceWhite) state.moveNumber = saturatingIncrement(state.moveNumber);
    }
}

}  // namespace sorvanite
