/*
 * Drives cecp2::Protocol2 through GuiDriver against a FakeGame, line by line in the orders real
 * GUIs send, and checks both what the GUI is told and which start and play calls reach the game. A
 * start shows up only once the device must move or answer a move. Its clock comes from level or
 * st, with 120 s and 12 s a move when neither was sent. Refused positions, take-backs and moves
 * the device never answered end in resign and leave the game untouched. The last test puts a
 * DeviceGame over a fake port in place of the fake game, to check the bytes written and the
 * transcript.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "cecp2/protocol2.h"
#include "unit/fake_game.h"
#include "unit/fake_port.h"

namespace sorvanite::testing {
namespace {

using Gui = GuiDriver<cecp2::Protocol2>;

TEST(Protocol2, HandshakeDeclaresWhatAStrictClientRequires) {
    Gui gui;
    Lines out = gui.send({"xboard", "protover 2"});
    ASSERT_EQ(out.size(), 2u);
    for (const char* feature : {"myname=\"Sorvanite chess device\"", " setboard=1", " usermove=1", " sigint=0",
                                " ping=1", " colors=0", " analyze=0", " pause=0", " nps=0", " variants=\"normal\""})
        EXPECT_NE(out[0].find(feature), std::string::npos) << feature;
    EXPECT_EQ(out[0].find("sigterm"), std::string::npos) << "a run ends in order on SIGTERM";
    EXPECT_EQ(out[1], "feature done=1");
    // The handshake alone must not start a game on the device.
    EXPECT_TRUE(gui.game.calls.empty());
}

// As python-chess's XBoard client plays: it rejects usermove, sends bare
// moves in force mode, its limits before each "go", and a ping after each move.
TEST(Protocol2, PythonChessPlaysBothColours) {
    Gui black;
    black.answers({moved("e7e5"), moved("b8c6")});
    // In force mode e2e4 is only kept; the later go starts the device as Black and then plays e2e4
    // to it.
    black.send({"xboard", "protover 2", "rejected usermove", "new", "force", "e2e4", "st 0.5", "nopost", "easy"});
    EXPECT_EQ(black.send({"go", "ping 11"}), (Lines{"move e7e5", "pong 11"}));
    EXPECT_EQ(black.send({"force", "g1f3", "st 0.5", "nopost", "easy", "go"}), Lines{"move b8c6"});
    // The base, 40, is 40 moves of that 1 s; g1f3 goes to the same game, with no second start.
    EXPECT_EQ(black.game.calls, (Lines{"start black 40 1", "play e2e4", "play g1f3"}));  // st 0.5: 1 s a move

    Gui white;
    white.answers({moved("d2d4"), moved("c2c4")});
    white.send({"xboard", "protover 2", "rejected usermove", "new", "force", "level 0 1:00 5", "time 6000", "otim 6000",
                "nopost", "easy"});
    EXPECT_EQ(white.send({"go"}), Lines{"move d2d4"});
    // The repeated level and the new time and otim start nothing: the game under way keeps its 60
    // s and 5 s a move.
    EXPECT_EQ(white.send({"force", "g8f6", "level 0 1:00 5", "time 5800", "otim 6100", "go"}), Lines{"move c2c4"});
    EXPECT_EQ(white.game.calls, (Lines{"start white 60 5", "play g8f6"}));
}

TEST(Protocol2, LimitsTheDeviceCannotKeepAreRefusedOnceAndChangeNoClock) {
    Gui gui;
    gui.answers({moved("e7e5")});
    Lines out = gui.send({"new", "st 7", "sd 6", "sd 6", "nps 1", "st 20000", "level 40 5 0", "time 30000"});
    // The repeated sd 6 adds no second error, so the nps refusal follows right after the sd one
    // and its tellusererror.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], "Error (the device cannot limit its search depth): sd 6");
    EXPECT_TRUE(out[1].starts_with("tellusererror "));
    EXPECT_EQ(out[2], "Error (the device cannot play on a node count): nps 1");
    // This move starts the game: 280 is 40 moves of the 7 s from st 7, which the refused st 20000,
    // the level and the time after it leave unchanged.
    gui.send({"usermove e2e4"});
    // Node counts are never read as seconds: the clock is the one of "st 7".
    EXPECT_EQ(gui.game.calls, (Lines{"start black 280 7", "play e2e4"}));
}

TEST(Protocol2, SetboardWithTheOpeningStartsAGameAndAnyOtherIsRefused) {
    Gui opening;
    opening.answers({moved("e7e5")});
    // Setting the opening position is taken as no change, so e2e4 and go then play as in any game.
    opening.send({"new", "force", "setboard rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "e2e4"});
    EXPECT_EQ(opening.send({"go"}), Lines{"move e7e5"});

    Gui other;
    Lines out = other.send({"new", "force", "setboard 4k3/8/8/8/8/8/8/4K2R w K - 0 1"});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], "Error (the device plays only from the opening position): setboard 4k3/8/8/8/8/8/8/4K2R w K - 0 1");
    EXPECT_TRUE(out[1].starts_with("tellusererror The chess device can play only from the opening position."));
    // The refused position leaves nothing to play, so go is answered with resign and the game is
    // never started.
    EXPECT_EQ(other.send({"go"}), Lines{"resign"}) << "asked to move, it gives the game up";
    EXPECT_TRUE(other.game.calls.empty());
}

TEST(Protocol2, InputThatIsNoMoveIsAnsweredAsSuch) {
    Gui gui;
    gui.send({"new", "level 40 5 0"});
    // Each line is answered as an illegal move, echoing the text after usermove; a trailing space
    // is enough to make e2e4 no move.
    for (std::string_view line : {"usermove white", "usermove new", "usermove level 0 -5 0", "usermove garbage",
                                  "e2e4x", "e2e4 "}) {
        // substr(9) drops the nine characters of "usermove " so the expected echo holds the move
        // alone.
        std::string_view move = line.starts_with("usermove ") ? line.substr(9) : line;
        EXPECT_EQ(gui.send({line}), Lines{"Illegal move: " + std::string(move)}) << line;
    }
    // The reason in words too: PyChess and Knights show nothing of "Illegal
    // move"; in a game under way the device gives it up, so no clock runs on.
    const std::string queenOnly = "tellusererror The chess device promotes only to a queen.";
    EXPECT_EQ(gui.send({"usermove e7e8n"}), (Lines{"Illegal move (the device promotes only to a queen): e7e8n", queenOnly}));
    EXPECT_EQ(gui.send({"e7e8R"}), (Lines{"Illegal move (the device promotes only to a queen): e7e8R", queenOnly}));
    // These refusals come before any game began, so no start or play was made.
    EXPECT_TRUE(gui.game.calls.empty());
    gui.answers({moved("e7e5")});
    gui.send({"usermove e2e4"});
    // With a game under way, the same refusal also gives the game up, adding the longer user
    // message and a resign line.
    EXPECT_EQ(gui.send({"usermove g7g8b"}),
              (Lines{"Illegal move (the device promotes only to a queen): g7g8b",
                     queenOnly + " It resigns this game; start a new game to play on.", "resign"}));
}

TEST(Protocol2, EditModeTakesOnlyEditLines) {
    Gui gui;
    // The edit is never closed with ".", so ping and quit arrive while edit mode is still open,
    // and both are honoured.
    gui.send({"new", "force", "edit", "#", "Pe4", "xd2"});
    EXPECT_EQ(gui.send({"ping 3"}), Lines{"pong 3"});
    gui.send({"quit"});
    EXPECT_TRUE(gui.protocol.quitRequested());
}

TEST(Protocol2, GnomeChessPlaysTheMoveInForceModeThenGo) {
    Gui gui;
    gui.answers({moved("e7e5"), moved("g8f6")});
    // Two lines, the feature list and "feature done=1" from protover; random, force and the kept
    // move add none.
    EXPECT_EQ(gui.send({"xboard", "protover 2", "random", "force", "usermove e2e4"}).size(), 2u);
    EXPECT_EQ(gui.send({"go"}), Lines{"move e7e5"});
    EXPECT_EQ(gui.send({"usermove g1f3"}), Lines{"move g8f6"});
    // No level or st came, so the game starts on the 120 s, 12 s default.
    EXPECT_EQ(gui.game.calls, (Lines{"start black 120 12", "play e2e4", "play g1f3"}));
}

TEST(Protocol2, XBoardWithTheDeviceAsWhite) {
    Gui gui;
    gui.answers({moved("e2e4"), moved("g1f3")});
    gui.send({"xboard", "protover 2", "accepted usermove", "new", "random", "level 0 0:20 0", "post", "hard",
              "time 2000", "otim 2000"});
    // go starts the device as White, and FakeGame answers that start with the first scripted move.
    EXPECT_EQ(gui.send({"go"}), Lines{"move e2e4"});
    EXPECT_EQ(gui.send({"time 1990", "otim 1980", "usermove e7e5"}), Lines{"move g1f3"});
    // level 0 0:20 0 gives 20 s with 0 s a move; the time and otim sent before the reply leave
    // that clock alone.
    EXPECT_EQ(gui.game.calls, (Lines{"start white 20 0", "play e7e5"}));
}

TEST(Protocol2, XBoardWithTheDeviceAsBlackAndAFreshGame) {
    Gui gui;
    gui.answers({moved("c7c5"), moved("e7e5")});
    gui.send({"new", "level 40 5 0"});
    EXPECT_EQ(gui.send({"usermove e2e4"}), Lines{"move c7c5"});
    // result ends the game, and new with st 20 makes the next move start a fresh one: 800 is 40
    // moves of 20 s.
    gui.send({"result 1-0 {White resigns}", "new", "st 20"});
    EXPECT_EQ(gui.send({"usermove e2e4"}), Lines{"move e7e5"});
    EXPECT_EQ(gui.game.calls, (Lines{"start black 300 7", "play e2e4", "start black 800 20", "play e2e4"}));
    // Cute Chess sends "time" and "otim" under "st" too; and 40 moves in 20 s.
    gui.send({"new", "st 2", "time 200", "otim 200", "e2e4", "new", "level 40 0:20 0", "time 2000", "e2e4"});
    // st 2 gives 40 × 2 = 80; level 40 0:20 0 gives 20 s over 40 moves, half a second a move
    // raised to 1.
    EXPECT_EQ(gui.game.calls, (Lines{"start black 300 7", "play e2e4", "start black 800 20", "play e2e4",
                                     "start black 80 2", "play e2e4", "start black 20 1", "play e2e4"}));
}

TEST(Protocol2, PyChessBookSyncAndEditAreRefusedOnceThenResigned) {
    Gui edit;
    edit.send({"protover 2", "new", "level 40 3 0", "force"});
    Lines out = edit.send({"edit", "#", "Pe2", "Ke1", "c", "ke8", ".", "go"});
    // Three lines: the refusal of edit, a second line, and resign for go; the edit lines in
    // between add nothing.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], "Error (the device plays only from the opening position): edit");
    EXPECT_EQ(out[2], "resign");
    EXPECT_TRUE(edit.game.calls.empty());

    Gui book;
    book.send({"protover 2", "new", "level 40 3 0", "force", "usermove e2e4"});
    out = book.send({"usermove e7e5", "usermove g1f3", "go"});
    ASSERT_EQ(out.size(), 3u);
    // The device never answered e2e4, so a second move from the GUI can't be followed and the
    // first one is refused.
    EXPECT_EQ(out[0], "Error (the device cannot follow moves it has not answered): usermove e7e5");
    EXPECT_EQ(out[2], "resign");
    EXPECT_TRUE(book.game.calls.empty());
    // A new game is playable again.
    book.answers({moved("d7d5")});
    // new clears the given-up game, and the next move starts one.
    EXPECT_EQ(book.send({"new", "usermove d2d4"}), Lines{"move d7d5"});
}

TEST(Protocol2, KnightsAndDreamChessGiveNoClock) {
    Gui knights;  // no new, no level, no white
    knights.answers({moved("e7e5")});
    Lines out = knights.send({"xboard", "protover 2", "e2e4"});
    // protover's two feature lines come first, so the device's move is the third line; xboard adds
    // none.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2], "move e7e5");
    EXPECT_EQ(knights.game.calls, (Lines{"start black 120 12", "play e2e4"}));

    Gui dreamchess;
    dreamchess.answers({moved("e7e5")});
    dreamchess.send({"xboard", "new", "sd 1", "e2e4"});
    // sd 1 sets no clock, so the default 120 s and 12 s a move are used.
    EXPECT_EQ(dreamchess.game.calls, (Lines{"start black 120 12", "play e2e4"}));
}

TEST(Protocol2, PingIsAnsweredAfterWhatCameBefore) {
    Gui gui;
    gui.answers({moved("e7e5")});
    // pong 7 comes after the move, so everything sent before the ping was answered first.
    EXPECT_EQ(gui.send({"new", "usermove e2e4", "ping 7"}), (Lines{"move e7e5", "pong 7"}));
}

TEST(Protocol2, ResultsRefusalsAndDraws) {
    Gui gui;
    // Answers are used in order: illegal() goes to e2e5, and the mating reply goes to g2g4.
    gui.answers({illegal(), moved("d8h4", "0-1 {Black mates}")});
    gui.send({"new", "level 40 5 0"});
    EXPECT_EQ(gui.send({"usermove e2e5"}), Lines{"Illegal move: e2e5"});
    EXPECT_EQ(gui.send({"usermove g2g4"}), (Lines{"move d8h4", "0-1 {Black mates}"}));
    // After the result, a further move gets no answer at all.
    EXPECT_TRUE(gui.send({"usermove a2a3"}).empty()) << "the game is over";

    Gui mate;  // the user's mating move, acknowledged with the result
    mate.answers({moved("e7e5"), acknowledged("1-0 {White mates}")});
    mate.send({"new", "usermove e2e4"});
    // An acknowledgement that carries a result yields only that result line, with no move.
    EXPECT_EQ(mate.send({"usermove d1h5"}), Lines{"1-0 {White mates}"});

    Gui white;  // the device's first move as White may end the game on its own line
    white.answers({moved("e2e4", "1-0 {White mates}")});
    EXPECT_EQ(white.send({"new", "go"}), (Lines{"move e2e4", "1-0 {White mates}"}));

    Gui draw;
    draw.answers({moved("e7e5"), moved("g8f6", "DONE and dusted")});
    draw.send({"new", "usermove e2e4"});
    // With drawAccepted false the offer gets no reply; set to true, the offer is returned.
    EXPECT_TRUE(draw.send({"draw"}).empty());
    draw.game.drawAccepted = true;
    EXPECT_EQ(draw.send({"draw"}), Lines{"offer draw"});
    // Text from the device that is no result reaches the GUI as telluser.
    EXPECT_EQ(draw.send({"usermove g1f3"}), (Lines{"move g8f6", "telluser DONE and dusted"}));
}

TEST(Protocol2, TakeBacksPastTheDevicesMoveResignTheGame) {
    // XBoard's "remove", and gnome-chess's "undo", "force", "undo".
    for (Lines takeBack : {Lines{"remove"}, Lines{"undo", "force", "undo"}}) {
        Gui gui;
        gui.answers({moved("e7e5"), moved("c7c5")});
        gui.send({"new", "usermove e2e4"});
        Lines out;
        for (const std::string& line : takeBack) gui.send({line});
        // said keeps every line, so its last three are the refusal's whichever take-back form was
        // sent.
        out = Lines(gui.said.end() - 3, gui.said.end());
        // The error names the first take-back line, the one that is refused.
        EXPECT_EQ(out[0], "Error (the device cannot take moves back): " + takeBack[0]);
        EXPECT_EQ(out[1], "tellusererror The chess device cannot take moves back. It resigns this game; start a new "
                          "game to play on.");
        EXPECT_EQ(out[2], "resign");
        // Knights shows none of that and asks on: each time the answer again.
        Lines asked = gui.send({"usermove d2d4", "go"});
        // Each line after giving up is answered with resign, and nothing reaches the game.
        EXPECT_TRUE(!asked.empty() && std::all_of(asked.begin(), asked.end(), [](auto& line) { return line == "resign"; }))
            << "the game is over, and the go is answered";
        // The second scripted answer, c7c5, goes to the first move of the new game.
        EXPECT_EQ(gui.send({"new", "usermove e2e4"}), Lines{"move c7c5"}) << "the next game starts afresh";
        EXPECT_EQ(gui.game.calls, (Lines{"start black 120 12", "play e2e4", "start black 120 12", "play e2e4"}));
    }

    Gui pending;  // a move the device has not seen yet can be taken back
    pending.answers({moved("c7c5")});
    pending.send({"new", "force", "usermove e2e4"});
    // e2e4 never reached the device, so undo just drops it and d2d4 takes its place without a
    // reply.
    EXPECT_TRUE(pending.send({"undo", "usermove d2d4"}).empty());
    EXPECT_EQ(pending.send({"go"}), Lines{"move c7c5"});
    // The taken-back e2e4 never appears among the calls.
    EXPECT_EQ(pending.game.calls, (Lines{"start black 120 12", "play d2d4"}));
}

TEST(Protocol2, TheDevicesGameRecordsOnlyTheDeviceExchange) {
    FakePort port;
    port.reply("OK\r").reply("e7e5\r");
    std::string records;
    Transcript transcript = memoryTranscript(records);
    // A DeviceGame over the fake port, whose two queued replies answer NEW with OK and the move
    // with e7e5.
    DeviceGame game(port, transcript);
    cecp2::Protocol2 protocol(game);
    Lines out;
    for (std::string_view line : {"xboard", "random", "force", "usermove e2e4", "go", "quit"})
        for (std::string& reply : protocol.handle(line)) out.push_back(reply);
    transcript.close();
    // records is compared only after close, and its last line, "Session ends", is part of what is
    // expected.
    EXPECT_EQ(out, Lines{"move e7e5"});
    EXPECT_TRUE(protocol.quitRequested());
    // Only NEW and MOVE reach the port; xboard, random, force and quit write nothing, and NEW
    // carries 120 12 and b for Black.
    EXPECT_EQ(port.written(), "NEW 120 12 b\rMOVE e2e4\r");
    EXPECT_EQ(records, "New session\r\n --> NEW 120 12 b\r\n <-- OK\r\n --> MOVE e2e4\r\n <-- e7e5\r\nSession ends\r\n");
}

}  // namespace
}  // namespace sorvanite::testing
