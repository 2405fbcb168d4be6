#include <cstring>

#include "platform/termination.h"
#include "session/command_table.h"

namespace sorvanite {

int runCommandLoop(std::istream& input, std::ostream& output, Port& port, Transcript& transcript) {
    FrontEnd frontEnd(input, output, transcript);
    DeviceGame game(port, transcript);
    Session session{SessionState{}, frontEnd, game};

    frontEnd.sendToFrontEnd("Sorvanite");
    FrontEndLine line;
    while (!session.state.quitRequested && !session.state.deviceGone && frontEnd.readFrontEndLine(line)) {
        transcript.record({"==> ", {line, std::strlen(line)}, "\r\n"});
        // Once the run is asked to end, what the front end had already sent
        // is recorded but not acted on: no new exchange with the device.
        if (terminationRequested()) {
            if (std::string_view(line).starts_with("quit")) break;
            continue;
        }
        dispatchCommand(session, line);
    }
    output.flush();
    return session.state.deviceGone ? exitStatusForDeviceGone() : 0;
}

}  // namespace sorvanite
