#include "session/bridge.h"

#include <chrono>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>
#include <thread>

#include "device/termination.h"
#include "session/command_table.h"
#include "session/console.h"
#include "session/standard_streams.h"

namespace sorvanite {

int runCommandLoop(std::istream& input, std::ostream& output, Port& port, Transcript& transcript) {
    FrontEnd frontEnd(input, output, transcript);
    DeviceChannel device(port, transcript);
    Session session{SessionState{}, frontEnd, device};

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

namespace {

std::string openFailureText(const char* portPath, int errorCode) {
    return std::string("The chess device's port ") + portPath + " cannot be opened: " +
           describeOpenError(portPath, errorCode) + ". For what to do, run: sorvanite-doctor --port " + portPath;
}

}  // namespace

int runOnStandardStreams(const char* portPath, SessionRunner session, int heldPortWaitMs, const char* tellOpenFailure,
                         HeldPortRunner heldPort) {
    prepareConsole();
    PortOpenResult opened = openSerialPort(portPath);
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(heldPortWaitMs);
    while (!opened.port && isPortHeldError(opened.errorCode) && std::chrono::steady_clock::now() < giveUp &&
           !terminationRequested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        opened = openSerialPort(portPath);
    }
    // Asked to end while the port was opening (a server slow to connect or
    // to negotiate): the run ends as any run asked to end does.
    if (!opened.port && terminationRequested()) return 0;
    if (!opened.port && isPortHeldError(opened.errorCode) && heldPort) {
        // Most often another game with the device (a match runner's second
        // game at once): the front end hears why when it asks for a move.
        // Unrecorded: the transcript in this folder is most likely the other
        // game's, and this run never reaches the device.
        std::string reason = openFailureText(portPath, opened.errorCode);
        StandardInputBuffer inputBuffer;
        StandardOutputBuffer outputBuffer;
        std::istream input(&inputBuffer);
        std::ostream output(&outputBuffer);
        Transcript unrecorded;
        int status = heldPort(input, output, unrecorded, reason);
        return status != 0 ? status : exitStatusForOpenError(opened.errorCode);
    }
    if (!opened.port) {
        // Otherwise a GUI shows only that its engine went away. Not a port
        // held by another program, though: that is most often the GUI's own
        // second start of us (PyChess's analysing engine beside its game),
        // and a GUI told of it ends the game it is playing.
        if (tellOpenFailure && !isPortHeldError(opened.errorCode)) {
            std::string line = tellOpenFailure + openFailureText(portPath, opened.errorCode) + "\n";
            writeStandardOutput(line.data(), line.size());
        }
        return exitStatusForOpenError(opened.errorCode);
    }

    Transcript transcript = openTranscript();
    StandardInputBuffer inputBuffer;
    StandardOutputBuffer outputBuffer;
    std::istream input(&inputBuffer);
    std::ostream output(&outputBuffer);
    int status = session(input, output, *opened.port, transcript);
    transcript.close();
    opened.port.reset();
    return status;
}

}  // namespace sorvanite
