#include "program/run_program.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>

#include "platform/termination.h"
#include "platform/console.h"
#include "platform/standard_streams.h"

namespace sorvanite {

int runOnStandardStreams(const char* portPath, FrontDoor door, int heldPortWaitMs, const char* tellOpenFailure) {
    prepareConsole();
    PortOpenResult opened = openSerialPort(portPath);
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(heldPortWaitMs);
    // A GUI that goes away meanwhile (PyChess quitting with its second
    // engine still waiting here) ends the wait: the port is not taken for
    // a front end nobody reads.
    while (!opened.port && isPortHeldError(opened.errorCode) && std::chrono::steady_clock::now() < giveUp &&
           !terminationRequested()) {
        waitUnlessEnding(50);
        if (!terminationRequested()) opened = openSerialPort(portPath);
    }
    // Asked to end while the port was opening (a server slow to connect or
    // to negotiate): the run ends as any run asked to end does.
    if (!opened.port && terminationRequested()) return 0;
    if (!opened.port) {
        // Otherwise a GUI shows only that its engine went away. Not a port
        // held by another program, though: that is most often the GUI's own
        // second start of us (PyChess's analysing engine beside its game),
        // and a GUI told of it ends the game it is playing. That reason goes
        // to standard error alone, which such a GUI does not read and a match
        // runner can keep (Cute Chess's stderr=FILE).
        std::string why = "The chess device's port " + std::string(portPath) +
                          " cannot be opened: " + describeOpenError(portPath, opened.errorCode) +
                          ". For what to do, run: sorvanite-doctor --port " + portPath + "\n";
        if (tellOpenFailure && isPortHeldError(opened.errorCode)) {
            std::fputs(why.c_str(), stderr);
        } else if (tellOpenFailure) {
            std::string line = tellOpenFailure + why;
            writeStandardOutput(line.data(), line.size());
        }
        return exitStatusForOpenError(opened.errorCode);
    }

    Transcript transcript = openTranscript();
    StandardInputBuffer inputBuffer;
    StandardOutputBuffer outputBuffer;
    std::istream input(&inputBuffer);
    std::ostream output(&outputBuffer);
    int status = door(input, output, *opened.port, transcript);
    transcript.close();
    opened.port.reset();
    return status;
}

}  // namespace sorvanite
