/*
 * Each test feeds LoopRun a whole input text and checks the two things the loop leaves behind:
 * output, what it wrote back, and transcript, where every input line is recorded after "==> " and
 * every answer after "<== ", between the start and end markers. Replies queued on loop.port before
 * run stand in for the device for commands that reach it. The second group checks parseUserConfig
 * and withPort on config text, then forks several savers at once to show that saveUserPort leaves
 * one whole file.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "program/user_config.h"
#include "unit/session_harness.h"

namespace sorvanite::testing {
namespace {

// Even with no input at all, the greeting is written once and recorded.
TEST(CommandLoop, GreetsAndEndsOnEmptyInput) {
    LoopRun loop;
    loop.run("");
    EXPECT_EQ(loop.output, "Sorvanite\n");
    EXPECT_EQ(loop.transcript, "New session\r\n<== Sorvanite\r\nSession ends\r\n");
}

// "bogus" is answered with an empty line, the second "\n" of the output; the "bogus" after "quit"
// is never read, so no third line appears.
TEST(CommandLoop, StopsReadingAtQuit) {
    LoopRun loop;
    loop.run("bogus\nquit\nbogus\n");
    EXPECT_EQ(loop.output, "Sorvanite\n\n");
    EXPECT_EQ(loop.transcript,
              "New session\r\n<== Sorvanite\r\n==> bogus\r\n<== \r\n==> quit\r\nSession ends\r\n");
}

TEST(CommandLoop, KeywordsAreCaseSensitivePrefixes) {
    LoopRun loop;
    loop.run("Quit\nBogus\nbogusly\nquitting\nbogus\n");
    // "Quit" is ignored, "bogusly" answers, "quitting" ends the run.
    EXPECT_EQ(loop.output, "Sorvanite\n\n");
}

// A lone CR does not end a line, so "b\rc" is recorded as one line with its CR inside; "\r\n" and
// "\n" each end an empty line, and "last" is recorded without any line end.
TEST(CommandLoop, LineEnds) {
    LoopRun loop;
    loop.run("a\r\nb\rc\n\r\n\nlast");
    EXPECT_EQ(loop.transcript,
              "New session\r\n<== Sorvanite\r\n==> a\r\n==> b\rc\r\n==> \r\n==> \r\n==> last\r\n"
              "Session ends\r\n");
}

// Traced: "bogus" with no line end still gets its empty answer line.
TEST(CommandLoop, LastLineWithoutLineEndIsActedOn) {
    LoopRun loop;
    loop.run("bogus");
    EXPECT_EQ(loop.output, "Sorvanite\n\n");
}

// The literal holds 17 bytes. "bog" is recorded without its "us" and gets no answer; "bogus" loses
// "xyz", is recorded and answered once.
TEST(CommandLoop, NulEndsTheLine) {
    LoopRun loop;
    loop.run(std::string("bog\0us\nbogus\0xyz\n", 17));
    EXPECT_EQ(loop.transcript, "New session\r\n<== Sorvanite\r\n==> bog\r\n==> bogus\r\n<== \r\nSession ends\r\n");
    EXPECT_EQ(loop.output, "Sorvanite\n\n");
}

// The 305-character line is recorded as its first 255 characters, the rest is dropped up to the
// line end, and the next "bogus" is still read as a line of its own.
TEST(CommandLoop, LongLinesKeepTheirFirst255Characters) {
    std::string longLine = "bogus" + std::string(300, 'x');
    LoopRun loop;
    loop.run(longLine + "\r\nbogus\n");
    std::string kept = longLine.substr(0, 255);
    EXPECT_EQ(loop.transcript, "New session\r\n<== Sorvanite\r\n==> " + kept + "\r\n<== \r\n==> bogus\r\n<== \r\n" +
                                   "Session ends\r\n");
}

// The 255 'z' fill the limit, so "quit" falls in the dropped tail and the run goes on to answer
// "bogus".
TEST(CommandLoop, TailOfALongLineIsNeverACommand) {
    LoopRun loop;
    loop.run(std::string(255, 'z') + "quit\nbogus\n");
    EXPECT_EQ(loop.output, "Sorvanite\n\n");
}

// In both runs the recorded line is only the z's: the CR before the LF is not kept, whether it
// would be the 255th character or would come after 255 already kept.
TEST(CommandLoop, CarriageReturnRuleAtTheLengthLimit) {
    LoopRun exact;
    exact.run(std::string(254, 'z') + "\r\n");
    EXPECT_NE(exact.transcript.find("==> " + std::string(254, 'z') + "\r\n"), std::string::npos);

    LoopRun over;
    over.run(std::string(255, 'z') + "\r\n");
    EXPECT_NE(over.transcript.find("==> " + std::string(255, 'z') + "\r\n"), std::string::npos);
}

// With 80 moves "draw" gets no answer line at all; with 81 it is answered with the offer.
TEST(CommandLoop, DrawIsAcceptedOnlyPastMove80) {
    // Each "DONE" acknowledgement counts one move.
    auto playMoves = [](int moves) {
        LoopRun loop;
        std::string input = "new\n";
        for (int i = 0; i < moves; ++i) {
            input += "e2e4\n";
            // One "DONE" reply is queued for each move, in the order the moves are sent.
            loop.port.reply("DONE\r");
        }
        loop.run(input + "draw\n");
        return loop.output;
    };
    // "new" adds no output line, so the expected output is the greeting and one "DONE" per move.
    std::string afterDone = "Sorvanite\n";
    for (int i = 0; i < 80; ++i) afterDone += "DONE\n";
    EXPECT_EQ(playMoves(80), afterDone);
    EXPECT_EQ(playMoves(81), afterDone + "DONE\ncomputer offers a draw\n");
}

// None of these lines is answered or written to the port: the output is the greeting alone.
TEST(CommandLoop, IgnoredLinesOnlyReachTheTranscript) {
    LoopRun loop;
    loop.run("xboard\nrating 2000 1800\nname Someone\nO-O\nforce\nh9h1\n\n");
    EXPECT_EQ(loop.output, "Sorvanite\n");
    EXPECT_TRUE(loop.port.written().empty());
}

}  // namespace
}  // namespace sorvanite::testing

namespace sorvanite::testing {
namespace {

// Spaces around the value and a CR LF line end are dropped. withPort takes out the old port line
// and appends the new one last, keeping the other lines in their order.
TEST(UserConfig, ThePortLineIsReadAndReplacedAndEverythingElseKept) {
    EXPECT_EQ(parseUserConfig("# mine\n  port = /dev/ttyUSB0 \r\n").port, "/dev/ttyUSB0");
    EXPECT_EQ(parseUserConfig("port=COM3\nport=COM4\n").port, "COM4") << "the last one counts";
    for (const char* none : {"", "# port=COM3\n", "port=\n", "ports=COM3\n", "port COM3\n"})
        EXPECT_FALSE(parseUserConfig(none).port) << none;
    EXPECT_EQ(withPort("# mine\nport=COM3\nother=1\n", "rfc2217://pi:7217"),
              "# mine\nother=1\nport=rfc2217://pi:7217\n");
    EXPECT_EQ(withPort("", "COM4"), "port=COM4\n");
    // What users write: Notepad's byte-order mark, a comment after the
    // value, a later empty port taking the saved one back.
    EXPECT_EQ(parseUserConfig("\xEF\xBB\xBFport=COM3\r\n").port, "COM3");
    // A '#' after a space starts a comment, but a '#' inside the value, as in the next case, is
    // kept.
    EXPECT_EQ(parseUserConfig("port=/dev/ttyUSB7 # my adapter\n").port, "/dev/ttyUSB7");
    EXPECT_EQ(parseUserConfig("port=/dev/serial/by-id/usb-x#1\n").port, "/dev/serial/by-id/usb-x#1");
    EXPECT_FALSE(parseUserConfig("port=COM3\nport=\n").port);
    UserConfig unclear = parseUserConfig("# mine\nprot=COM3\nport COM4\n");
    EXPECT_EQ(unclear.notUnderstood,
              (std::vector<std::string>{"line 2: \"prot=COM3\" is not understood (the one setting is port=PORT)",
                                        "line 3: \"port COM4\" is not understood (the one setting is port=PORT)"}));
}

// Saves from several programs at once each leave one whole file.
TEST(UserConfig, SavesAtOnceLeaveOneWholeFile) {
    // The directory is named by process id, so each test run has its own; it is removed at the
    // end.
    std::filesystem::path home = std::filesystem::temp_directory_path() / ("sorvanite-config-" + std::to_string(::getpid()));
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    std::filesystem::path path = userConfigPath();
    std::filesystem::create_directories(path.parent_path());
    // Each round resets the file to a comment and an old port, so a save that loses or mangles
    // lines shows up.
    for (int round = 0; round < 40; ++round) {
        std::ofstream(path) << "# mine\nport=COM1\n";
        std::vector<pid_t> savers;
        for (const char* port : {"/dev/ttyS2", "/dev/ttyS3", "/dev/ttyS4"}) {
            // Each child saves one port and leaves through _exit, which skips the atexit handlers
            // and stdio flushing it shares with the parent test process.
            pid_t pid = ::fork();
            if (pid == 0) {
                std::string error;
                ::_exit(saveUserPort(port, error) ? 0 : 1);
            }
            savers.push_back(pid);
        }
        for (pid_t pid : savers) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            // A save that returns false or a child that does not exit normally fails that round.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        std::ostringstream text;
        text << std::ifstream(path).rdbuf();
        // The file must be the comment plus exactly one of the three ports: no old COM1 line, no
        // two port lines, no torn line.
        EXPECT_TRUE(std::regex_match(text.str(), std::regex("# mine\nport=/dev/ttyS[234]\n"))) << text.str();
    }
    ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace sorvanite::testing
