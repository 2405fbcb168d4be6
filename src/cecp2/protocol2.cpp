#include "cecp2/protocol2.h"

#include <cstdlib>

#include "core/number_scan.h"

namespace sorvanite::cecp2 {
namespace {

// No sigterm=0: a run ends in order on SIGTERM. nps=0: the device plays on
// its clock only. setboard=1: strict clients require it; only the opening
// position is then accepted.
constexpr const char* kFeatures =
    "feature myname=\"Sorvanite chess device\" setboard=1 usermove=1 sigint=0 ping=1 colors=0 analyze=0 pause=0 "
    "playother=1 draw=1 reuse=1 nps=0 variants=\"normal\"";

constexpr const char* kStartPosition = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -";

constexpr Divergence kPosition{"the device plays only from the opening position",
                                "The chess device can play only from the opening position."};
constexpr Divergence kTakeBack{"the device cannot take moves back",
                                "The chess device cannot take moves back."};
constexpr Divergence kUnseenMoves{
    "the device cannot follow moves it has not answered",
    "The chess device answers its opponent's moves one at a time and cannot follow moves entered for both sides."};
constexpr Divergence kDepth{"the device cannot limit its search depth",
                                "The chess device cannot limit its search depth; it plays on its clock."};
constexpr Divergence kNodes{"the device cannot play on a node count",
                                "The chess device cannot play on a node count; it plays on its clock."};

// What edit mode takes: "#", "c", "." and placements such as "Pe4" or "xe4".
bool isEditLine(std::string_view line) {
    if (line == "#" || line == "c" || line == ".") return true;
    return line.size() == 3 && std::string_view("PNBRQKpnbrqkx").find(line[0]) != std::string_view::npos &&
           isSquare(line.substr(1));
}

bool isResult(std::string_view text) {
    return text.starts_with("1-0") || text.starts_with("0-1") || text.starts_with("1/2-1/2");
}

std::string_view firstWord(std::string_view line) { return line.substr(0, line.find(' ')); }

std::string_view argument(std::string_view line) {
    std::size_t space = line.find(' ');
    return space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
}

// A FEN's placement, side to move, castling and en-passant fields: the
// move counters do not make another position.
std::string_view positionFields(std::string_view fen) {
    std::size_t end = fen.find(' ');
    for (int field = 1; field < 4 && end != std::string_view::npos; ++field) end = fen.find(' ', end + 1);
    return fen.substr(0, end);
}

}  // namespace

std::vector<std::string> Protocol2::handle(std::string_view line) {
    out_.clear();
    // Edit mode takes only edit lines, up to its "."; anything else ends it
    // (a GUI that never sends the "." must still be able to quit or ping).
    if (editing_ && isEditLine(line)) {
        if (line == ".") editing_ = false;
        return std::move(out_);
    }
    editing_ = false;
    handleCommand(line);
    // The device's line failed: the GUI has been told, and nothing more can
    // be played.
    if (game_.deviceGone()) quit_ = true;
    return std::move(out_);
}

void Protocol2::handleCommand(std::string_view line) {
    std::string_view command = firstWord(line);
    if (command == "protover") {
        tell(kFeatures);
        tell("feature done=1");
    } else if (command == "new") {
        resetGame();
        engineSide_ = Side::Black;
    } else if (command == "force") {
        engineSide_.reset();
    } else if (command == "go") {
        engineSide_ = sideToMove_;
        think(line);
    } else if (command == "playother") {
        engineSide_ = other(sideToMove_);
    } else if (command == "white" || command == "black") {
        // The first generation's colour commands: that side to move, the
        // engine playing the other.
        sideToMove_ = command == "white" ? Side::White : Side::Black;
        engineSide_ = other(sideToMove_);
    } else if (command == "usermove") {
        userMove(std::string(argument(line)), line);
    } else if (hasMoveShape(line)) {
        userMove(std::string(line), line);
    } else if (command == "level") {
        if (!nodesNotSeconds_) clock_ = clockWithASecondAMove(readLevel(std::string(line.substr(5)).c_str()));
        timePerMove_ = false;
    } else if (command == "st") {
        if (!nodesNotSeconds_) setTimePerMove(argument(line));
    } else if (command == "time") {
        // Under "st" the clock is the time a move; GUIs (Cute Chess) send
        // "time" all the same, which must not become the device's base.
        std::int32_t centiseconds = 0;
        if (!nodesNotSeconds_ && !timePerMove_ && scanNumber(std::string(argument(line)).c_str(), centiseconds))
            timeLeft_ = centiseconds;
    } else if (command == "sd") {
        refuseLimit(refusedDepth_, kDepth, line);
    } else if (command == "nps") {
        refuseLimit(refusedNodes_, kNodes, line);
        // From now on the GUI's time figures count nodes: never seconds.
        nodesNotSeconds_ = std::strtol(std::string(argument(line)).c_str(), nullptr, 10) != 0;
    } else if (command == "ping") {
        // Everything before it is done: each line is settled before the next is read.
        tell("pong " + std::string(argument(line)));
    } else if (command == "draw") {
        if (deviceStarted_ && !outOfStep_ && !gameOver_ && game_.acceptsDraw()) tell("offer draw");
    } else if (command == "result") {
        gameOver_ = true;
        engineSide_.reset();
    } else if (command == "setboard") {
        setBoard(line);
    } else if (command == "edit") {
        diverge(kPosition, line);
        editing_ = true;
    } else if (command == "undo") {
        takeBack(1, line);
    } else if (command == "remove") {
        takeBack(2, line);
    } else if (command == "quit") {
        quit_ = true;
    }
    // Everything else (xboard, accepted, rejected, random, post, nopost,
    // hard, easy, otim, name, rating, computer, variant normal, ...) changes
    // nothing here.
}

// A fresh game from the opening; the engine's side is left as it was.
void Protocol2::resetGame() {
    moves_.clear();
    sideToMove_ = Side::White;
    gameOver_ = false;
    resigned_ = false;
    deviceStarted_ = false;
    deviceSeen_ = 0;
    outOfStep_ = false;
    timeLeft_.reset();
}

void Protocol2::setBoard(std::string_view line) {
    if (positionFields(argument(line)) == kStartPosition) {
        resetGame();
        return;
    }
    diverge(kPosition, line);
}

void Protocol2::userMove(const std::string& move, std::string_view line) {
    // Not a move, or one the device cannot make: the GUI takes it back, and
    // neither the core nor the device ever sees it.
    if (isMove(move) && !deviceTakes(move)) {
        // Many GUIs show nothing of "Illegal move" and wait for ever with the
        // device's clock running: the reason in words, and in a game under
        // way the device gives it up.
        tell("Illegal move (the device promotes only to a queen): " + move);
        bool resigning = !gameOver_ && deviceStarted_;
        tell(std::string("tellusererror The chess device promotes only to a queen.") +
             (resigning ? " It resigns this game; start a new game to play on." : ""));
        if (resigning) resign();
        return;
    }
    if (!isMove(move)) {
        tell("Illegal move: " + move);
        return;
    }
    moves_.push_back(move);
    sideToMove_ = other(sideToMove_);
    if (engineSide_ == sideToMove_) {
        think(line);
        return;
    }
    if (outOfStep_ || gameOver_) return;
    // A move the device has not seen, in force mode: it can follow only one
    // move of its opponent's, the one it will answer.
    std::size_t pending = moves_.size() - deviceSeen_;
    Side mover = moverOf(moves_.size() - 1);
    bool deviceCanFollow = pending == 1 && (deviceStarted_ ? mover != deviceSide_ : mover == Side::White);
    if (!deviceCanFollow) diverge(kUnseenMoves, line);
}

void Protocol2::think(std::string_view line) {
    // Asked to move once the device has resigned (Knights asks on): said
    // again, rather than leave the GUI waiting.
    if (gameOver_ && resigned_) {
        tell("resign");
        return;
    }
    if (gameOver_) return;
    if (outOfStep_) {
        // Asked to move in a game it cannot follow: rather than leave the GUI
        // waiting, the device gives that game up.
        resign();
        return;
    }
    std::size_t pending = moves_.size() - deviceSeen_;
    if (!deviceStarted_ && moves_.empty() && sideToMove_ == Side::White) {
        startDevice(Side::White);
    } else if (!deviceStarted_ && moves_.size() == 1 && sideToMove_ == Side::Black) {
        startDevice(Side::Black);
        relayPendingMove();
    } else if (deviceStarted_ && sideToMove_ == deviceSide_ && pending == 1) {
        relayPendingMove();
    } else {
        diverge(kUnseenMoves, line, true);
    }
}

void Protocol2::startDevice(Side deviceSide) {
    deviceStarted_ = true;
    deviceSide_ = deviceSide;
    deviceSeen_ = 0;
    Clock clock = clock_;
    if (timeLeft_) clock.baseSeconds = secondsOf(*timeLeft_);
    DeviceAnswer answer = game_.start(deviceSide == Side::White, clock);
    // As Black the device answers the start only to say it is ready.
    if (deviceSide == Side::White || answer.kind == DeviceAnswer::Gone) readAnswer(answer);
}

void Protocol2::relayPendingMove() { readAnswer(game_.play(moves_.back())); }

void Protocol2::takeBack(std::size_t plies, std::string_view line) {
    if (plies > moves_.size()) return;
    // The device has played on from there and cannot go back.
    if (moves_.size() - plies < deviceSeen_) diverge(kTakeBack, line);
    moves_.resize(moves_.size() - plies);
    if (plies % 2 == 1) sideToMove_ = other(sideToMove_);
}

void Protocol2::setTimePerMove(std::string_view seconds) {
    double asked = std::strtod(std::string(seconds).c_str(), nullptr);
    if (!(asked > 0) || asked > 86400) return;
    clock_ = clockForTimePerMove(asked);
    timePerMove_ = true;
    timeLeft_.reset();
}

void Protocol2::readAnswer(const DeviceAnswer& answer) {
    switch (answer.kind) {
    case DeviceAnswer::Move:
        if (!isMove(answer.move)) {
            tell("telluser the device answered \"" + answer.line() + "\", which is not a move");
            outOfStep_ = true;
            return;
        }
        moves_.push_back(answer.move);
        sideToMove_ = other(sideToMove_);
        deviceSeen_ = moves_.size();
        tell("move " + answer.move);
        break;
    case DeviceAnswer::Acknowledged:
        deviceSeen_ = moves_.size();
        break;
    case DeviceAnswer::Illegal:
    case DeviceAnswer::NotRelayed:
        // The GUI takes its move back; the device never made it.
        tell("Illegal move: " + moves_.back());
        moves_.pop_back();
        sideToMove_ = other(sideToMove_);
        return;
    case DeviceAnswer::Gone:
        tell(std::string("tellusererror ") + kDeviceGone);
        return;
    case DeviceAnswer::Ending:
        return;
    }
    // Text after the device's move, or with its acknowledgement: a result
    // ends the game.
    if (!answer.text || answer.text->empty()) return;
    if (isResult(*answer.text)) gameOver_ = true;
    tell(isResult(*answer.text) ? *answer.text : "telluser " + *answer.text);
}

void Protocol2::diverge(const Divergence& why, std::string_view line, bool askedToMove) {
    if (outOfStep_) return;  // said once; the device's game is already left behind
    outOfStep_ = true;
    // In the middle of a game, or asked for a move it cannot make, the
    // device gives the game up; otherwise it gives it up when asked to move.
    bool resigning = !gameOver_ && (askedToMove || deviceStarted_);
    tell("Error (" + std::string(why.reason) + "): " + std::string(line));
    tell(std::string("tellusererror ") + why.words +
         (resigning ? " It resigns this game; start a new game to play on."
                    : " It cannot play this game; start a new game to play on."));
    if (resigning) resign();
}

void Protocol2::refuseLimit(bool& refusedBefore, const Divergence& why, std::string_view line) {
    if (refusedBefore) return;
    refusedBefore = true;
    tell("Error (" + std::string(why.reason) + "): " + std::string(line));
    tell(std::string("tellusererror ") + why.words);
}

void Protocol2::resign() {
    tell("resign");
    gameOver_ = true;
    resigned_ = true;
}

}  // namespace sorvanite::cecp2
