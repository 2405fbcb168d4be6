#pragma once

#include "core/device_game.h"
#include "program/front_end.h"
#include "session/session_state.h"

namespace sorvanite {

// The first-generation front door: front ends of the engine protocol's
// first version, over the core's game with the device. It reads the
// front end's lines by its command table and writes the device's answers in
// that protocol's own words, byte for byte.

// What a command handler works with: the state of the run and both sides of
// the conversation.
struct Session {
    SessionState state;
    FrontEnd& frontEnd;
    Game& game;
};

// Greets the front end, then reads and acts on its lines until "quit", the
// end of its input or the device's line failing. Returns the run's exit
// status: 0, or exitStatusForDeviceGone().
int runCommandLoop(std::istream& input, std::ostream& output, Port& port, Transcript& transcript);

}  // namespace sorvanite
