// The programs with a device on another machine: the test's device behind a
// real ser2net, reached by RFC 2217 and by plain TCP.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e/bridge_fixture.h"

namespace sorvanite::e2e {
namespace {

// A TCP port on the loopback that nothing listens on just now.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Whether something listens on `port` of the loopback, as the kernel's table
// says: a connection to find out would be a client to ser2net, which opens
// the device for it and may still be letting go when the test's program
// comes.
bool listening(int port) {
    std::ifstream table("/proc/net/tcp");
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (fields >> slot >> local >> remote >> state && local == wanted && state == "0A") return true;
    }
    return false;
}

// The device mates the person in five: what every front door passes on.
const std::vector<Answer> kMateAnswers = {{"OK\r"}, {"e7e5\r"}, {"a7a6\r"}, {"b7b6\r"}, {"h7h6\r"},
                                          {"d8h4 0-1 {Black mates}\r"}};
const std::vector<std::string> kPersonMoves = {"f2f3", "a2a3", "b2b3", "h2h3", "g2g4"};

// Each front door's turns for that game, one a move, each ending once the
// device's move is back (marked by `answered`), and the text that must end
// its output.
struct Door {
    const char* name;
    std::unique_ptr<ChildProcess> (ScratchDirTest::*start)(void (*)(), const std::vector<std::string>&);
    std::vector<std::string> (*turns)();
    const char* answered;
    const char* ending;
};

std::vector<std::string> bridgeTurns() {
    std::vector<std::string> turns;
    for (const std::string& move : kPersonMoves) turns.push_back(move + "\n");
    turns[0] = "new\nlevel 40 5 0\n" + turns[0];
    return turns;
}
std::vector<std::string> cecp2Turns() {
    std::vector<std::string> turns;
    for (const std::string& move : kPersonMoves) turns.push_back("usermove " + move + "\n");
    turns[0] = "xboard\nprotover 2\nnew\nlevel 40 5 0\n" + turns[0];
    return turns;
}
std::vector<std::string> uciTurns() {
    std::vector<std::string> turns;
    std::string moves;
    const char* replies[] = {"e7e5", "a7a6", "b7b6", "h7h6"};
    for (std::size_t i = 0; i < kPersonMoves.size(); ++i) {
        moves += " " + kPersonMoves[i];
        turns.push_back("position startpos moves" + moves + "\ngo wtime 300000 btime 300000\n");
        if (i < 4) moves += std::string(" ") + replies[i];
    }
    turns[0] = "uci\n" + turns[0];
    return turns;
}

// A Windows program's exit status as Wine hands it to Linux: its low byte.
constexpr int kWineStatus(int windowsStatus) { return windowsStatus & 0xFF; }

class NetworkTest : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        if (std::system("command -v ser2net >/dev/null") != 0)
            GTEST_SKIP() << "ser2net is not installed (apt-get install ser2net): no device on another machine";
        rfc2217Port_ = freePort();
        rawPort_ = freePort();
        // The README's configuration, on the test's device.
        std::ofstream(dir() / "ser2net.yaml")
            << "connection: &rfc2217\n  accepter: telnet(rfc2217),tcp,127.0.0.1," << rfc2217Port_
            << "\n  connector: serialdev," << device.portPath() << ",9600n81,local\n  options:\n    mdns: false\n"
            << "connection: &raw\n  accepter: tcp,127.0.0.1," << rawPort_ << "\n  connector: serialdev,"
            << device.portPath() << ",9600n81,local\n  options:\n    mdns: false\n";
        startServer();
    }
    void TearDown() override {
        if (server_) server_->signal(SIGKILL);
        BridgeTest::TearDown();
    }

    void startServer() {
        server_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"ser2net", "-n", "-u", "-c", (dir() / "ser2net.yaml").string(), "-P",
                                     (dir() / "ser2net.pid").string()},
            dir().string());
        for (int i = 0; i < 200 && !(listening(rfc2217Port_) && listening(rawPort_)); ++i)
            std::this_thread::sleep_for(25ms);
    }

    // Whether ser2net has closed the device within 5 s.
    bool serverLetGoOfTheDevice() const {
        std::filesystem::path fds = "/proc/" + std::to_string(server_->pid()) + "/fd";
        for (int i = 0; i < 500; ++i, std::this_thread::sleep_for(10ms)) {
            bool holding = false;
            std::error_code error;
            for (const auto& fd : std::filesystem::directory_iterator(fds, error))
                holding = holding || std::filesystem::read_symlink(fd.path(), error) == device.portPath();
            if (!holding) return true;
        }
        return false;
    }

    std::string url(bool rfc2217) const {
        return rfc2217 ? "rfc2217://127.0.0.1:" + std::to_string(rfc2217Port_)
                       : "socket://127.0.0.1:" + std::to_string(rawPort_);
    }

    std::vector<Door> doors() const {
        return {{"sorvanite", &NetworkTest::start, bridgeTurns, ". ... ", "5. ... d8h4\n0-1 {Black mates}\n"},
                {"sorvanite-cecp2", &NetworkTest::startCecp2, cecp2Turns, "move ", "move d8h4\n0-1 {Black mates}\n"},
                {"sorvanite-uci", &NetworkTest::startUci, uciTurns, "bestmove ",
                 "info string 0-1 {Black mates}\nbestmove d8h4\n"}};
    }

    int rfc2217Port_ = 0;
    int rawPort_ = 0;
    std::unique_ptr<ChildProcess> server_;
};

TEST_F(NetworkTest, WholeGamesFromEveryFrontDoorByRfc2217AndPlainTcp) {
    for (bool rfc2217 : {true, false}) {
        for (const Door& door : doors()) {
            if (underWine() && std::string(door.name) == "sorvanite-uci" && !std::getenv("SORVANITE_E2E_WINE_UCI"))
                continue;
            std::filesystem::remove(dir() / "zormlog.txt");
            ScriptedDevice scripted(device, kMateAnswers);
            auto program = (this->*door.start)(nullptr, {"--port", url(rfc2217)});
            std::string where = std::string(door.name) + " by " + url(rfc2217);
            for (const std::string& turn : door.turns()) {
                std::size_t from = program->output().size();
                program->send(turn);
                EXPECT_TRUE(program->waitForOutput(door.answered, 10s, from)) << where << ": " << turn;
            }
            ExitStatus status = program->finish("quit\n", 30s);
            EXPECT_EQ(status.code, 0) << where;
            EXPECT_TRUE(program->output().ends_with(door.ending)) << where << ": " << program->output();
            std::string received = scripted.finish();
            EXPECT_TRUE(received.ends_with("MOVE h2h3\rMOVE g2g4\r")) << where << ": " << received;
            // A server refusing a setting is recorded, and play goes on.
            if (rfc2217) {
                EXPECT_NE(transcript().find("--- DTR: "), std::string::npos) << transcript();
            }
            // ser2net serves one client at a time: the next waits until it has
            // let go of the device.
            EXPECT_TRUE(serverLetGoOfTheDevice()) << where;
        }
    }
}

// No Telnet byte reaches an answer, and a device byte 0xFF survives.
TEST_F(NetworkTest, TelnetBytesAreTakenOutAndDeviceBytesKept) {
    ScriptedDevice scripted(device, {{"OK\r"}, {"\xff" "e7e5\r"}});
    auto bridge = start(nullptr, {"--port", url(true)});
    EXPECT_EQ(bridge->finish("new\nlevel 40 5 0\ne2e4\nquit\n").code, 0);
    EXPECT_EQ(bridge->output(), "Sorvanite\n1. ... \xff" "e7e5\n");
    EXPECT_EQ(scripted.finish(), "NEW 300 7 b\rMOVE e2e4\r");
    EXPECT_NE(transcript().find(" <-- \xff" "e7e5\r\n"), std::string::npos);
}

TEST_F(NetworkTest, AServerThatGoesAwayIsADeviceHangingUp) {
    ScriptedDevice scripted(device, {{"OK\r"}});  // then it thinks for ever
    auto cecp2 = startCecp2(nullptr, {"--port", url(true)});
    cecp2->send("xboard\nprotover 2\nnew\nusermove e2e4\n");
    ASSERT_TRUE(waitForRecord(" --> MOVE e2e4"));
    server_->signal(SIGKILL);
    server_->finish();
    server_.reset();
    ExitStatus status = cecp2->finish({}, 20s);
    EXPECT_EQ(status.code, underWine() ? kWineStatus(1167) : 5);
    EXPECT_NE(cecp2->output().find("tellusererror The chess device has gone"), std::string::npos) << cecp2->output();
    EXPECT_EQ(cecp2->output().find("move "), std::string::npos) << cecp2->output();
}

TEST_F(NetworkTest, ARefusedConnectionEndsTheRunAndSaysWhy) {
    std::string nobody = "RFC2217://127.0.0.1:" + std::to_string(freePort());  // schemes know no case
    auto bridge = start(nullptr, {"--port", nobody});
    EXPECT_EQ(bridge->finish("new\n").code, underWine() ? kWineStatus(10061) : 111);  // ECONNREFUSED
    EXPECT_EQ(bridge->output(), "");
    auto uci = startUci(nullptr, {"--port", nobody});
    uci->finish("uci\n");
    EXPECT_EQ(uci->output(), "info string The chess device's port " + nobody +
                                 " cannot be opened: the server refused the connection (is ser2net serving that "
                                 "port?). For what to do, run: sorvanite-doctor --port " + nobody + "\n");
    ScriptedDevice scripted(device, {{"OK\r"}});
    auto doctor = startDoctor({"--port", url(true), "--talk"});
    EXPECT_EQ(doctor->finish({}, 20s).code, 0) << doctor->output();
    EXPECT_NE(doctor->output().find("line:       RFC 2217; the server reports speed 9600 bit/s"), std::string::npos)
        << doctor->output();
    EXPECT_NE(doctor->output().find("answer:  OK\\r"), std::string::npos) << doctor->output();
    // ser2net on a pseudo-terminal leaves DTR and RTS unanswered; the line
    // itself it sets as asked.
    auto look = startDoctor({"--port", url(true)});
    look->finish({}, 20s);
    EXPECT_NE(look->output().find("verdict:    the port is usable"), std::string::npos) << look->output();
}

// What a server of the test's own does that ser2net never does, to one
// client: it answers the first commands, floods the line with `flood`
// (Telnet commands, or device bytes without a CR) and, for some, never reads.
struct Hostility {
    std::string flood;
    bool answersOption = true;  // takes up RFC 2217 at once
    bool floodsAtOnce = false;  // from the connection on, not after the answers
    bool reads = true;
    std::size_t answers = 2;    // "OK" to NEW, "e7e5" to the first MOVE; then it thinks for ever
};

class HostileServer {
public:
    explicit HostileServer(Hostility how) : how_(std::move(how)), port_(freePort()) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        thread_ = std::thread([this] { serve(); });
    }
    ~HostileServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
    bool received(std::string_view text, std::chrono::milliseconds wait) {
        for (auto end = std::chrono::steady_clock::now() + wait; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(10ms)) {
            std::lock_guard<std::mutex> hold(lock_);
            if (received_.find(text) != std::string::npos) return true;
        }
        return false;
    }

private:
    void serve() {
        pollfd waiting{listener_, POLLIN, 0};
        while (!stop_ && ::poll(&waiting, 1, 50) == 0) {}
        if (stop_) return;
        int fd = ::accept(listener_, nullptr, nullptr);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        if (how_.answersOption) (void)::send(fd, "\xff\xfd\x2c", 3, MSG_NOSIGNAL);  // IAC DO COM-PORT-OPTION
        const char* answers[] = {"OK\r", "e7e5\r"};
        std::size_t answered = 0, commands = 0;
        std::string chunk;
        while (!how_.flood.empty() && chunk.size() < 4096) chunk += how_.flood;
        while (!stop_) {
            char buffer[4096];
            ssize_t count = how_.reads ? ::recv(fd, buffer, sizeof buffer, 0) : 0;
            if (count > 0) {
                std::lock_guard<std::mutex> hold(lock_);
                received_.append(buffer, static_cast<std::size_t>(count));
                commands = static_cast<std::size_t>(std::count(received_.begin(), received_.end(), '\r'));
            }
            if (answered < how_.answers && commands > answered)
                (void)::send(fd, answers[answered], std::strlen(answers[answered]), MSG_NOSIGNAL), ++answered;
            pollfd room{fd, POLLOUT, 0};
            if (!how_.flood.empty() && (how_.floodsAtOnce || answered == how_.answers) && ::poll(&room, 1, 10) > 0)
                (void)::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            else if (count <= 0)
                std::this_thread::sleep_for(5ms);
        }
        ::close(fd);
    }

    Hostility how_;
    int port_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::string received_;
    std::thread thread_;
};

// The most memory the process has held, in MiB.
long peakMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6)) / 1024;
    return -1;
}

const std::string kNop = "\xff\xf1";
const std::string kSpeedZero = std::string("\xff\xfa\x2c\x65\x00\x00\x00\x00\xff\xf0", 10);

// What the person does while the device thinks behind a hostile server, and
// what each door must have said by then; every run ends at once, in order,
// and stays small.
TEST_F(BridgeTest, HostileNetworkServersCannotHoldOrSwellTheRun) {
    enum Door { Bridge, Cecp2, Uci };
    enum Ending { Sigterm, Quit, EndOfInput };
    struct Row {
        const char* what;
        Door door;
        Hostility server;
        std::string input;    // up to a command the server never answers
        std::string shown;    // in the output by then
        Ending ending;
        bool secondMoveSent;  // the command after the flood began reached the server
    };
    const std::string bridgeGame = "new\nlevel 40 5 0\ne2e4\nd2d4\n";
    const std::string uciGame = "uci\nposition startpos moves e2e4\ngo wtime 60000 btime 60000\n"
                                "position startpos moves e2e4 e7e5 d2d4\ngo wtime 60000 btime 60000\n";
    const std::string cecp2Game = "xboard\nprotover 2\nnew\nlevel 40 5 0\nusermove e2e4\nusermove d2d4\n";
    const std::vector<Row> rows = {
        {"repeats its speed-0 answer", Bridge, {kSpeedZero, true, true}, bridgeGame, "1. ... e7e5\n", Sigterm, true},
        {"sends IAC NOP without pause", Bridge, {kNop}, bridgeGame, "1. ... e7e5\n", Sigterm, true},
        {"sends IAC NOP without pause", Cecp2, {kNop}, cecp2Game, "move e7e5\n", Sigterm, true},
        {"sends IAC NOP without pause", Uci, {kNop}, uciGame, "bestmove e7e5\n", Quit, true},
        {"sends bytes without a CR", Uci, {"xxxxxxxx"}, uciGame, "bestmove e7e5\n", Quit, true},
        {"never negotiates, sends data", Uci, {"yyyyyyyy", false, true}, "uci\n", "uciok\n", Quit, false},
        {"floods option requests, never reads", Uci, {"\xff\xfd\x63\xff\xfb\x4d\xff\xfd\x2c", false, true, false},
         "uci\n", "uciok\n", EndOfInput, false},
    };
    for (const Row& row : rows) {
        std::string where = row.what + std::string(" to door ") + std::to_string(row.door);
        if (underWine() && (row.ending == Sigterm || (row.door == Uci && !std::getenv("SORVANITE_E2E_WINE_UCI"))))
            continue;  // Windows has no signals
        std::filesystem::remove(dir() / "zormlog.txt");
        HostileServer server(row.server);
        std::vector<std::string> args = {"--port", server.url()};
        auto program = row.door == Bridge ? start(nullptr, args) : row.door == Cecp2 ? startCecp2(nullptr, args)
                                                                                      : startUci(nullptr, args);
        program->send(row.input);
        EXPECT_TRUE(program->waitForOutput(row.shown, 10s)) << where << ": " << program->output();
        if (row.secondMoveSent) {
            EXPECT_TRUE(server.received("MOVE d2d4\r", 5s)) << where;
        }
        std::this_thread::sleep_for(500ms);  // the flood goes on while the device thinks
        if (!std::getenv("SORVANITE_E2E_WRAPPER")) {  // valgrind's own memory counts too
            EXPECT_LT(peakMiB(program->pid()), 64) << where;
        }
        auto asked = std::chrono::steady_clock::now();
        if (row.ending == Sigterm) program->signal(SIGTERM);
        ExitStatus status = program->finish(row.ending == Quit ? "quit\n" : "", 10s);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s) << where;
        EXPECT_TRUE(status.exited && status.code == 0) << where << ": " << status.code;
        std::string records = transcript();
        EXPECT_LT(records.size(), 1u << 20) << where;
        std::size_t first = records.find("--- speed: asked");
        EXPECT_EQ(records.find("--- speed: asked", first + 1), std::string::npos) << where << ": noted twice";
    }
}

// Asked to end while a server keeps the line's setup waiting: the run ends
// as any run asked to end does, not as a port that failed.
TEST_F(BridgeTest, SigtermWhileTheServerNegotiatesEndsTheRunInOrder) {
    if (underWine()) GTEST_SKIP() << "Windows has no signals";
    HostileServer server({"", false, false, true, 0});
    auto bridge = start(nullptr, {"--port", server.url()});
    EXPECT_TRUE(server.received("\xff\xfb\x2c", 5s)) << "no negotiation under way";
    expectQuickOrderlyEndOnSigterm(*bridge);
    EXPECT_EQ(bridge->output(), "");
}

// The doctor's answer limit holds behind a server that never stops sending.
TEST_F(BridgeTest, DoctorTalkEndsOnTimeBehindAFloodingServer) {
    HostileServer server({kNop, true, true, true, 0});
    auto doctor = startDoctor({"--port", server.url(), "--talk"});
    ExitStatus status = doctor->finish({}, 12s);
    EXPECT_TRUE(status.exited) << doctor->output();
    EXPECT_EQ(status.code, 1) << doctor->output();
    EXPECT_NE(doctor->output().find("answer:  none within 5 s"), std::string::npos) << doctor->output();
    // Without --talk, a server that never confirmed the line is not called usable.
    HostileServer silent({"", false, false, true, 0});
    auto unsure = startDoctor({"--port", silent.url()});
    EXPECT_EQ(unsure->finish({}, 12s).code, 0);
    EXPECT_NE(unsure->output().find("verdict:    the port opens, but its server did not confirm the line settings"),
              std::string::npos)
        << unsure->output();
}

}  // namespace
}  // namespace sorvanite::e2e
