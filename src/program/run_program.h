#pragma once

#include <istream>
#include <ostream>

#include "device/port.h"
#include "transcript/transcript.h"

namespace sorvanite {

// What every program of the bridge shares: its command-line options and the
// user's saved port, the front end's lines, and a run of a front door on
// the standard streams.

// A front door: speaks its protocol on `input` and `output` with the device
// on `port` until the run ends; returns the exit status.
using FrontDoor = int (*)(std::istream& input, std::ostream& output, Port& port, Transcript& transcript);

// A whole program: opens the device at `portPath` and the transcript, runs
// `door` on the standard streams, closes both. A port that another program
// holds is tried again for up to `heldPortWaitMs`. A port that cannot be
// opened is told to the front end in one line that starts with
// `tellOpenFailure` ("tellusererror "), where it has one. Returns the
// process's exit status.
int runOnStandardStreams(const char* portPath, FrontDoor door, int heldPortWaitMs = 0,
                         const char* tellOpenFailure = nullptr);

}  // namespace sorvanite
