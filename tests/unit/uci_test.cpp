/*
 * Tests the UCI side. uci::Board follows moves and FENs, finds the single move between two
 * positions, and rewrites castling and promotion spellings. clockForGo turns the figures of a go
 * line into the clock of the device's side. uci::Protocol, driven through GuiDriver over a
 * FakeGame, matches each position the GUI sends against the device's own game. Only a continuation
 * where the device is to move reaches the game; other searches are refused, or answered again from
 * what the device already said.
 */
#include <gtest/gtest.h>

#include "uci/board.h"
#include "uci/uci_protocol.h"
#include "unit/fake_game.h"

namespace sorvanite::testing {
namespace {

using uci::Board;
using Gui = GuiDriver<uci::Protocol>;

// Applies each move in turn. A move that can't be made fails the test and is skipped, so later
// moves go on from the last good board.
Board play(Board board, std::initializer_list<const char*> moves) {
    for (const char* move : moves) {
        std::optional<Board> next = board.after(move);
        EXPECT_TRUE(next) << move;
        if (next) board = *next;
    }
    return board;
}

// On an unreadable FEN the test fails, and a default Board is returned so the caller can go on.
Board fen(const char* text) {
    std::optional<Board> board = Board::fromFen(text);
    EXPECT_TRUE(board) << text;
    return board.value_or(Board{});
}

TEST(UciBoard, MovesAgreeWithTheFensGuisSendAndAreFoundFromThem) {
    struct Case {
        std::initializer_list<const char*> moves;
        const char* fen;
        const char* castling;
    };
    // Each case gives the moves from the start, the FEN a GUI would send after them, and the
    // castling rights expected as FEN text.
    for (const Case& c : {
             Case{{"e2e4"}, "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", "KQkq"},
             Case{{"e2e4", "e7e5", "g1f3", "b8c6", "f1c4", "f8c5", "e1g1"},
                  "r1bqk1nr/pppp1ppp/2n5/2b1p3/2B1P3/5N2/PPPP1PPP/RNBQ1RK1 b kq - 5 4", "kq"},
             Case{{"e2e4", "a7a6", "e4e5", "d7d5", "e5d6"},  // en passant
                  "rnbqkbnr/1pp1pppp/p2P4/8/8/8/PPPP1PPP/RNBQKBNR b KQkq - 0 3", "KQkq"},
             Case{{"d2d4", "e7e5", "c1g5", "f8a3", "b1c3", "g8h6", "d1d2", "e8g8", "e1c1"},  // both castle
                  "rnbq1rk1/pppp1ppp/7n/4p1B1/3P4/b1N5/PPPQPPPP/2KR1BNR b - - 4 5", "-"},
         }) {
        Board played = play(Board::start(), c.moves);
        EXPECT_TRUE(played.samePosition(fen(c.fen))) << c.fen;
        // castling is compared as its FEN text: once both sides have castled it is "-".
        EXPECT_EQ(played.castling, c.castling) << c.fen;
        // The last move, found again from the squares.
        Board before = Board::start();
        auto last = c.moves.end() - 1;
        // before stops one move short of the FEN, so moveTo must find the last move from the
        // squares alone.
        for (auto move = c.moves.begin(); move != last; ++move) before = *before.after(*move);
        EXPECT_EQ(before.moveTo(fen(c.fen)), std::string(*last)) << c.fen;
    }
    // Squares count from a1 = 0 along the ranks: e3 is rank index 2 and file 4, so 2 × 8 + 4 = 20.
    EXPECT_EQ(play(Board::start(), {"e2e4"}).enPassant, 20);  // e3

    Board promoting = fen("8/P6k/8/8/8/8/8/K7 w - - 0 1");
    // A7 to a8 becoming a knight is spelled with a lowercase n, and becoming a queen with a
    // lowercase q.
    EXPECT_EQ(promoting.moveTo(fen("N7/7k/8/8/8/8/8/K7 b - -")), "a7a8n");
    EXPECT_EQ(promoting.moveTo(fen("Q7/7k/8/8/8/8/8/K7 b - -")), "a7a8q");
    // Positions two moves apart have no single move between them, so moveTo gives nothing.
    EXPECT_FALSE(Board::start().moveTo(play(Board::start(), {"e2e4", "e7e5"}))) << "two moves, not one";
    EXPECT_FALSE(Board::start().after("e7e5")) << "not White's piece";

    // The same move as GUIs and devices spell it.
    Board castles = fen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
    // A king moving onto its own rook is respelled as the king's two-square move, on either side.
    EXPECT_EQ(castles.spelled("e1h1"), "e1g1");
    EXPECT_EQ(castles.spelled("e1a1"), "e1c1");
    EXPECT_TRUE(castles.after("e1h1")->samePosition(fen("r3k2r/8/8/8/8/8/8/R4RK1 b kq -")));
    EXPECT_EQ(promoting.spelled("a7a8Q"), "a7a8q");
    // Uppercase promotion letters are lowered, and a promotion with no letter is read as a queen.
    EXPECT_EQ(promoting.spelled("a7a8"), "a7a8q") << "the device promotes only to a queen";
    EXPECT_EQ(Board::start().spelled("e2e4"), "e2e4");
}

TEST(UciBoard, MalformedFensAreRefused) {
    // Refused in turn: an empty text, seven ranks, side x, nine files in one rank, the piece X,
    // the castling letter x, and en passant on rank 9.
    for (const char* bad : {"", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP w", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x",
                            "rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w", "rnbqkbnr/ppppXppp/8/8/8/8/PPPPPPPP/RNBQKBNR w",
                            "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkx -",
                            "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq e9"})
        EXPECT_FALSE(Board::fromFen(bad)) << bad;
    EXPECT_TRUE(Board::fromFen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w")) << "counters and rights may be left out";
}

TEST(UciClock, GoFiguresBecomeTheClockOfTheDevicesSide) {
    // Builds the clock for the device's side and formats it as "base perMove" in whole seconds.
    auto clock = [](std::string_view go, bool white) {
        Clock clock = uci::clockForGo(go, white);
        return std::to_string(clock.baseSeconds) + " " + std::to_string(clock.secondsPerMove);
    };
    // As White, 299000 ms is 299 s and winc 10000 is 10 s a move; as Black, the b figures give 300
    // 5.
    EXPECT_EQ(clock("wtime 299000 btime 300000 winc 10000 binc 5000", true), "299 10");
    EXPECT_EQ(clock("wtime 299000 btime 300000 winc 10000 binc 5000", false), "300 5");
    // No increment, so 600 s over movestogo 40 gives 15 s a move.
    EXPECT_EQ(clock("wtime 600000 btime 600000 movestogo 40", false), "600 15");
    // Cute Chess at 40 moves in 20 s: half a second a move is a whole one.
    EXPECT_EQ(clock("wtime 20000 btime 20000 movestogo 40", false), "20 1");
    // 2500 ms rounds up to 3 s a move, and the base is 40 moves of it, 120 s.
    EXPECT_EQ(clock("movetime 2500", true), "120 3");  // 3 s a move, 40 moves' worth
    // movetime decides over wtime: 100 ms rounds up to 1 s and the base is 40, not the 60 s of
    // wtime.
    EXPECT_EQ(clock("movetime 100 wtime 60000", true), "40 1");
    // gnome-chess's own figures, then those its engines.conf adds.
    EXPECT_EQ(clock("wtime 30000 btime 30000 wtime 300000 btime 300000 winc 5000 binc 5000", true), "300 5");
    // Figures no clock reaches, or past any number, saturate.
    EXPECT_EQ(clock("movetime 9223372036854775000", true), "3456000 86400");
    // The per-move figure is capped at 86400 s and the base at 40 times that, 3456000, even when
    // the milliseconds overflow 64 bits.
    EXPECT_EQ(clock("movetime 99999999999999999999999", true), "3456000 86400");
    // Negative and overflowing figures all end at the smallest clock, 1 s base and 1 s a move.
    EXPECT_EQ(clock("wtime -5000 winc -99999999999999999999 movestogo 9223372036854775807", true), "1 1");
    // With no time figure, or a figure that is not a plain unsigned number such as "+5", the
    // default 120 12 is used.
    for (const char* noClock : {"", "depth 5", "nodes 1000", "mate 3", "infinite", "wtime x", "wtime +5"})
        EXPECT_EQ(clock(noClock, true), "120 12") << noClock;
}

// python-chess: ucinewgame, then the game from the start with its moves.
TEST(UciProtocol, PythonChessPlaysTheDeviceAsBlack) {
    Gui gui;
    gui.answers({moved("e7e5"), moved("b8c6")});
    // Nothing reaches the device before go, which starts it as Black and plays e2e4.
    gui.send({"uci", "isready", "ucinewgame", "isready", "position startpos moves e2e4"});
    EXPECT_EQ(gui.send({"go wtime 60000 btime 60000 winc 1000 binc 1000"}), Lines{"bestmove e7e5"});
    // This position extends the device's game by its own e7e5 and by g1f3, so only g1f3 is played.
    gui.send({"position startpos moves e2e4 e7e5 g1f3"});
    EXPECT_EQ(gui.send({"go wtime 59000 btime 58000 winc 1000 binc 1000"}), Lines{"bestmove b8c6"});
    // The Black figures give 60 s and 1 s a move; the second go, with different times, starts
    // nothing new.
    EXPECT_EQ(gui.game.calls, (Lines{"start black 60 1", "play e2e4", "play g1f3"}));
}

// ChessX asks for a search in every position; the device answers only its
// own turns, and a position it was asked about gets the same answer.
TEST(UciProtocol, SearchesTheDeviceCannotMakeAreRefusedWithoutAskingIt) {
    Gui gui;
    gui.answers({moved("c7c5")});
    gui.send({"position startpos moves e2e4"});
    EXPECT_EQ(gui.send({"go movetime 3000"}), Lines{"bestmove c7c5"});
    // The call count at this point; none of the refusals below may add to it.
    std::size_t asked = gui.game.calls.size();
    // Each refusal is two lines: an info line holding the reason, then bestmove 0000.
    auto refused = [&gui](std::initializer_list<std::string_view> lines, std::string_view why) {
        Lines out = gui.send(lines);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_NE(out[0].find(why), std::string::npos) << out[0];
        EXPECT_EQ(out[1], "bestmove 0000");
    };
    // After c7c5 it is White to move, the wrong side for the device.
    refused({"position startpos moves e2e4 c7c5", "go movetime 3000"}, "plays Black in its game, and here it is White");
    // This position is more than one GUI move past the device's game, so it cannot be reached by a
    // single play.
    refused({"position startpos moves e2e4 c7c5 g1f3 d7d6 d2d4", "go"}, "cannot reach this position");
    refused({"position fen 4k3/8/8/8/8/8/8/4K2R w K - 0 1", "go"}, "cannot reach this position");  // not its game
    refused({"position startpos moves e2e4 c7c5 g1f3", "go infinite"}, "does not analyse");
    refused({"position fen 8/8/8/8", "go"}, "FEN could not be read");
    // e2e4 a second time can't be made on that board, and the reason names the move.
    refused({"position startpos moves e2e4 c7c5 e2e4", "go"}, "e2e4 cannot be made");
    EXPECT_EQ(gui.game.calls.size(), asked);

    // The position the device already answered gets c7c5 again without a new call.
    EXPECT_EQ(gui.send({"position startpos moves e2e4", "go movetime 3000"}), Lines{"bestmove c7c5"});

    Gui white;  // the position right after the device's first move as White is not a new game
    white.answers({moved("e2e4"), moved("g1f3")});
    white.send({"position startpos", "go movetime 3000", "position startpos moves e2e4"});
    // After the device's own e2e4 it is Black to move, not the device, so the second of the two
    // lines is bestmove 0000.
    EXPECT_EQ(white.send({"go movetime 3000"})[1], "bestmove 0000");
    EXPECT_EQ(white.send({"position startpos moves e2e4 e7e5", "go movetime 3000"}), Lines{"bestmove g1f3"});
    // movetime 3000 gives 3 s a move and 40 moves of it, 120 s.
    EXPECT_EQ(white.game.calls, (Lines{"start white 120 3", "play e7e5"}));
    // go infinite holds its answer: the remembered c7c5 comes only at stop, and a second stop has
    // nothing left to answer.
    EXPECT_TRUE(gui.send({"go infinite"}).empty());
    EXPECT_EQ(gui.send({"stop"}), Lines{"bestmove c7c5"});
    EXPECT_TRUE(gui.send({"stop"}).empty());
    EXPECT_EQ(gui.game.calls.size(), asked);
}

TEST(UciProtocol, RefusalsAndTextFromTheDeviceAreTold) {
    Gui gui;
    // Answers go in order: e7e5 to f2f3, the refusal to g2g3, and d8h4 with its text to g2g4.
    gui.answers({moved("e7e5"), illegal(), moved("d8h4", "0-1")});
    gui.send({"position startpos moves f2f3", "go"});
    gui.send({"position startpos moves f2f3 e7e5 g2g3"});
    // The refused move leaves the device's game as it was, so g2g4 from the same position still
    // continues it.
    EXPECT_EQ(gui.send({"go"}), (Lines{"info string The chess device refused g2g3 as an illegal move", "bestmove 0000"}));
    gui.send({"position startpos moves f2f3 e7e5 g2g4"});  // still the device's game after the refusal
    // Text from the device goes out as an info string ahead of bestmove.
    EXPECT_EQ(gui.send({"go"}), (Lines{"info string 0-1", "bestmove d8h4"}));
    EXPECT_EQ(gui.game.calls, (Lines{"start black 120 12", "play f2f3", "play g2g3", "play g2g4"}));

    Gui promotion;
    promotion.answers({moved("h7h6"), moved("h6h5"), moved("h5h4"), moved("h4h3")});
    std::string moves = "position startpos moves";
    for (const char* pair : {" b2b4 h7h6", " b4b5 h6h5", " b5b6 h5h4", " b6a7 h4h3"}) {
        // std::string(pair, 5) keeps only the GUI's half, such as " b2b4"; the device's reply is
        // added to moves after go.
        promotion.send({moves + std::string(pair, 5), "go"});
        moves += pair;
    }
    // a7b8n promotes to a knight, so it is refused with the queen-only reason and never sent to
    // the device.
    Lines out = promotion.send({moves + " a7b8n", "go"});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], "info string The chess device promotes only to a queen");
    EXPECT_EQ(promotion.game.calls.back(), "play b6a7");
}

// Moves are followed as moves, whichever way the GUI or the device spells them.
TEST(UciProtocol, MovesAreFollowedInEverySpelling) {
    Gui gui;
    gui.answers({moved("h7h6"), moved("h6h5"), moved("h5h4"), moved("h4h3"), moved("h3g2"),
                 moved("g2h1"), moved("h1g2")});
    std::string moves = "position startpos moves";
    // Each pair is the GUI's move and the answer expected from the GUI's side: e1h1 castles king
    // onto rook, and the device's g2h1 is expected as g2h1q.
    const char* played[] = {" g1f3 h7h6", " e2e4 h6h5", " f1c4 h5h4", " e1h1 h4h3", " d2d3 h3g2", " f1e1 g2h1q",
                            " e1e2 h1g2"};
    for (const char* pair : played) {
        // ours is the text before the last space, the GUI's move; theirs is the rest.
        std::string_view ours(pair, std::string_view(pair).rfind(' '));
        Lines out = gui.send({moves + std::string(ours), "go"});
        std::string theirs(std::string_view(pair).substr(ours.size() + 1));
        // Each bestmove is the device's move in the GUI's spelling.
        EXPECT_EQ(out, Lines{"bestmove " + theirs}) << pair;
        // The next position carries our moves as the GUI writes them.
        moves += std::string(ours) + " " + theirs;
    }
    // calls[0] is the start and calls[1] to calls[3] the first three moves, so calls[4] is the
    // castling, sent as e1g1.
    EXPECT_EQ(gui.game.calls[4], "play e1g1") << "castling as the king taking its rook";
    // One start and seven plays.
    EXPECT_EQ(gui.game.calls.size(), 8u) << "every position was the device's game";

    // A search waiting for "stop" is answered once, however the GUI moves on.
    struct Case {
        const char* between;
        Lines told;
    };
    // For each line sent between the held search and isready, the lines the GUI should be told.
    for (const Case& c : {Case{"ucinewgame", {"bestmove e2e4", "readyok"}},
                          Case{"position startpos", {"bestmove e2e4", "readyok"}},
                          Case{"stop", {"bestmove e2e4", "readyok"}},
                          Case{"go infinite", {"bestmove e2e4", "readyok", "bestmove e2e4"}}}) {
        Gui white;
        white.answers({moved("e2e4")});
        EXPECT_EQ(white.send({"position startpos", "go"}), Lines{"bestmove e2e4"});
        // The same position under go infinite is held, with no line until something ends the
        // search.
        EXPECT_TRUE(white.send({"position startpos", "go infinite"}).empty());
        // Whatever comes between, the held search is answered once and before readyok; a new go
        // infinite is held again until the final stop.
        EXPECT_EQ(white.send({c.between, "isready", "stop"}), c.told) << c.between;
    }
}

}  // namespace
}  // namespace sorvanite::testing
