// sorvanite-doctor: says whether the bridge can use its port, and if not,
// why and what to do; reads the end of a transcript in words.
#include <cstdio>
#include <cstring>
#include <string>

#include "device/device_channel.h"
#include "device/network_port.h"
#include "device/port.h"
#include "diagnosis.h"
#include "program/program_options.h"
#include "program/user_config.h"
#include "transcript/transcript.h"
#include "transcript_reading.h"

namespace sorvanite::doctor {
namespace {

// A printf format with two %s: the first is filled with the built-in port path, the second with
// the user config file path (see the --help branch in run).
const char* const kUsage =
    "usage: sorvanite-doctor [--port PORT] [--talk] [--save] [--transcript DIR]\n"
    "Opens the port sorvanite uses, exactly as the bridge does, and says whether\n"
    "it is usable and, if not, why and what to do.\n"
    "  --port PORT       check PORT instead of the one built in (%s); a device on\n"
    "                    another machine as rfc2217://HOST:PORT or socket://HOST:PORT\n"
    "  --talk            also send the device \"NEW 120 12 b\" and show its answer\n"
    "                    (this starts a game on the device)\n"
    "  --save            once the port checks out, make it your own default: every\n"
    "                    program then uses it without --port (your config file:\n"
    "                    %s)\n"
    "  --transcript DIR  also read the last run in DIR/zormlog.txt\n"
    "  --help, --version\n"
    "Exit status 0 when the port is usable; 1 when it opens but the device gave\n"
    "no answer to --talk; otherwise the status the bridge itself would end with.\n";

// Passed to limitAnswerWait and also quoted in the no-answer messages, so the printed wait matches
// the one applied.
constexpr int kAnswerSeconds = 5;
// Kept apart from 0 (usable) and 2 (bad option), so a script can tell "opens but silent" from the
// other outcomes.
constexpr int kNoAnswerStatus = 1;

// Whether the device answered the game start.
bool talk(Port& port) {
    // DeviceChannel needs a Transcript; this one is local and lives only for this one exchange.
    Transcript none;
    DeviceChannel channel(port, none);
    std::printf("sending: NEW 120 12 b\\r\n");
    std::fflush(stdout);
    // Set before the send, so the limit is in place before the receive below starts waiting.
    limitAnswerWait(kAnswerSeconds);
    channel.sendToDevice("NEW 120 12 b\r");
    DeviceBuffer answer;
    std::size_t length = channel.receiveFromDevice(answer).length;
    std::string text(answer, length);
    // An answer counts only if its last byte is CR: "OK\r" has length 3 and answer[2] == '\r', so
    // it passes. The length check comes first, so an empty answer never reads answer[-1].
    if (length > 0 && answer[length - 1] == '\r') {
        std::printf("answer:  %s\n", visible(text).c_str());
        return true;
    }
    // Failures are told apart in order: output still held by XOFF, then a partial answer with no
    // CR, then no bytes at all.
    if (port.outputHeld())
        std::printf("answer:  none: the command is still held back, because the device sent XOFF (software flow\n"
                    "         control) and never XON: see to the device's flow control, or its receive buffer\n");
    else if (length > 0)
        std::printf("answer:  %s, then nothing more within %d s (no CR)\n", visible(text).c_str(), kAnswerSeconds);
    else
        std::printf("answer:  none within %d s: check power, cable and speed (9600 8N1)\n", kAnswerSeconds);
    // Every case without a final CR ends here, including a partial answer.
    return false;
}

// The end of a run is all it reads: the transcript grows across runs
// without bound.
constexpr std::size_t kTailBytes = 64 * 1024;

// Reads at most kTailBytes from the end of DIR/kTranscriptName. readTranscriptTail sets cut and,
// on failure, whyNot.
void readTranscriptIn(const std::string& dir) {
    std::string path = dir + "/" + kTranscriptName;
    std::printf("\ntranscript: %s\n", path.c_str());
    bool cut = false;
    std::string whyNot;
    std::optional<std::string> tail = readTranscriptTail(path, kTailBytes, cut, whyNot);
    if (!tail) {
        // Only this exact reason gets a hint about the bridge not having run there. Any other
        // reason is printed as it comes.
        if (whyNot == "there is none")
            std::printf("reading: there is none: the bridge has not run in %s, or could not write there\n", dir.c_str());
        else
            std::printf("reading: %s\n", whyNot.c_str());
        return;
    }
    // cut goes along so the reading can take into account that the tail may start mid-run. The
    // records print before the verdict.
    TranscriptReading reading = readTranscript(*tail, 8, cut);
    for (const std::string& record : reading.lastRecords) std::printf("  %s\n", record.c_str());
    std::printf("reading: %s\n", reading.verdict.c_str());
}

// The command to give a GUI for the port that was checked.
void printEngineCommands(const char* path, bool given) {
    // --port is added only when the port came from the command line. A saved or built-in port is
    // found by the programs without it.
    std::string arguments = given ? std::string(" --port ") + path : "";
    std::printf("engine:     sorvanite%s (XBoard, protocol 1), sorvanite-cecp2%s (protocol 2 GUIs), sorvanite-uci%s "
                "(UCI GUIs)\n",
                arguments.c_str(), arguments.c_str(), arguments.c_str());
}

// Returns 0, kNoAnswerStatus, 2 for a bad option, or the bridge's own status for an open failure.
int run(int argc, char** argv) {
    bool talkToDevice = false;
    const char* transcriptDir = nullptr;
    const char* path = SORVANITE_PORT_PATH;
    bool portGiven = false;
    bool save = false;
    UserConfig config = readUserConfig();
    // path points into config.port. config lives for the whole of run, so the pointer stays valid.
    // A later --port overrides it.
    if (config.port) path = config.port->c_str();
    for (int i = 1; i < argc; ++i) {
        // A value must exist and be non-empty. "--port" as the last argument, or "--port ''",
        // falls to the unknown-option branch and returns 2.
        bool hasValue = i + 1 < argc && argv[i + 1][0] != '\0';
        if (std::strcmp(argv[i], "--talk") == 0) {
            talkToDevice = true;
        } else if (std::strcmp(argv[i], "--save") == 0) {
            save = true;
        } else if (std::strcmp(argv[i], "--transcript") == 0 && hasValue) {
            transcriptDir = argv[++i];
        } else if (std::strcmp(argv[i], "--port") == 0 && hasValue) {
            path = argv[++i];
            portGiven = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf(kUsage, SORVANITE_PORT_PATH, userConfigPath().c_str());
            return 0;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("sorvanite-doctor %s\n", programVersion());
            return 0;
        } else {
            std::fprintf(stderr, "sorvanite-doctor: unknown option or missing value: '%s' (see sorvanite-doctor --help)\n",
                         argv[i]);
            return 2;
        }
    }

    // Follows the same precedence that chose path: --port, then the config file, then the built-in
    // path.
    std::string whereFrom = portGiven     ? "given with --port"
                            : config.port ? "from " + userConfigPath()
                                          : "built into this sorvanite";
    std::printf("port:       %s (%s)\n", path, whereFrom.c_str());
    // A non-empty unreadable is reported but does not stop the check, since the port in use is
    // printed above.
    if (!config.unreadable.empty())
        std::printf("config:     %s: the programs end with status 2 unless given --port\n", config.unreadable.c_str());
    for (const std::string& line : config.notUnderstood)
        std::printf("config:     %s, %s\n", userConfigPath().c_str(), line.c_str());
    std::printf("transcript: %s, in the directory the bridge runs in\n", kTranscriptName);
    // On success opened.port is set. Otherwise opened.errorCode holds the reason.
    PortOpenResult opened = openSerialPort(path);
    int status = 0;
    if (opened.port) {
        std::printf("open:       ok\n");
        std::string line = opened.port->describeLine();
        if (!line.empty()) std::printf("line:       %s\n", line.c_str());
        for (const std::string& note : opened.port->takeNotes()) std::printf("server:     %s\n", note.c_str());
        // Short-circuits, so talk, which starts a game, runs only with --talk.
        bool answered = talkToDevice && talk(*opened.port);
        // Without --talk, an unconfirmed line is not called usable and nothing is saved. With
        // --talk, the device's answer alone decides.
        if (!talkToDevice && !opened.port->lineAsAsked()) {
            // Its server never confirmed 9600 8N1: only the device can tell.
            std::printf("verdict:    the port opens, but its server did not confirm the line settings; whether the\n"
                        "            device hears it depends on the server's own (9600 8N1): check with --talk\n");
            if (save) std::printf("not saved:  check with --talk first\n");
        } else if (!talkToDevice || answered) {
            std::printf("verdict:    the port is usable\n");
            std::string error;
            // Saving is tried only on a usable verdict. On failure, saveUserPort fills error.
            if (save && saveUserPort(path, error)) {
                std::printf("saved:      port=%s in %s: every program uses it without --port\n",
                            portToStore(path).c_str(), userConfigPath().c_str());
                // The port is now the user's default, so the commands printed below omit --port.
                portGiven = false;
            } else if (save) {
                std::printf("not saved:  %s\n", error.c_str());
            }
            printEngineCommands(path, portGiven);
        } else {
            std::printf("verdict:    the port opens, but the device gave no answer to NEW 120 12 b\n");
            if (save) std::printf("not saved:  the device must answer first\n");
            status = kNoAnswerStatus;
        }
    } else {
        // The same status the bridge would exit with for this error, so the doctor's exit status
        // matches the bridge's.
        status = exitStatusForOpenError(opened.errorCode);
        std::printf("open:       failed: %s (error %d; the bridge ends with status %d)\n",
                    errorText(opened.errorCode).c_str(), opened.errorCode, status);
        // Network names get advice about the serving host. Local device paths get
        // explainOpenFailure's text.
        if (isNetworkPortName(path))
            std::printf("cause: %s.\n"
                        "fix:   check that ser2net (or your network-to-serial adapter) serves that host and port,\n"
                        "       and that no other client has the device: a server serves one at a time.\n",
                        describeOpenError(path, opened.errorCode).c_str());
        else
            std::fputs(explainOpenFailure(path, opened.errorCode).c_str(), stdout);
        std::printf("verdict:    the bridge cannot use the port\n");
        if (save) std::printf("not saved:  the port must be usable first\n");
    }
    // The port is released here, before the transcript is read, rather than when opened leaves
    // scope at return.
    opened.port.reset();
    if (transcriptDir) readTranscriptIn(transcriptDir);
    return status;
}

}  // namespace
}  // namespace sorvanite::doctor

// All work is in run; its result becomes the exit status.
int main(int argc, char** argv) { return sorvanite::doctor::run(argc, argv); }
