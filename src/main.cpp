/*
 * Starts the engine bridge: reads the command-line options, which may replace the build's default
 * port path, returns early with their status when they ask for it, and otherwise runs the command
 * loop on standard input and output.
 */
#include "program/program_options.h"
#include "program/run_program.h"
#include "session/session.h"

int main(int argc, char** argv) {
    const char* port = SORVANITE_PORT_PATH;
    if (auto status = sorvanite::readProgramOptions(
            argc, argv, {"sorvanite", "The chess device on a serial port, for front ends of the engine protocol's first version.\n"
                          "GUIs of its second version (Cute Chess, gnome-chess, PyChess ...) use sorvanite-cecp2,\n"
                          "UCI GUIs sorvanite-uci."},
            port))
        return *status;
    return sorvanite::runOnStandardStreams(port, sorvanite::runCommandLoop);
}
