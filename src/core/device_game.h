#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/rules.h"
#include "device/device_channel.h"

namespace sorvanite {

// The core under every front door: a game with the device in typed calls.
// A door starts a game and relays its opponent's moves; the device's answer
// comes back read once, and each door words it for its own GUI. The rules
// the doors share (a move's shape, queen-only promotion, the clock) are in
// rules.h.

// The device's answer to a game start or a move.
struct DeviceAnswer {
    enum Kind {
        Move,          // the device's move, with any text after it
        Acknowledged,  // the device took the move and did not answer it with one
        Illegal,       // the device refused the move
        NotRelayed,    // a move the device does not take: it never saw it
        Gone,          // the device's line failed; nothing more can be played
        Ending,        // the run is ending: no answer came, or none was asked
    };
    Kind kind = Ending;
    std::string move;  // Move: the answer up to its first space
    // Move: the text after that space, if the answer has one. Acknowledged:
    // that text, or the whole answer without a space. Illegal: the whole answer.
    std::optional<std::string> text;

    // The whole answer to a move: the move and its text.
    std::string line() const { return text ? move + " " + *text : move; }
};

// The words for a device that has gone, for each door to tell.
inline constexpr const char* kDeviceGone =
    "The chess device has gone: its serial line hung up or failed, so the game cannot go on";

// The game as the doors see it; tests give the doors a scripted one.
class Game {
public:
    virtual ~Game() = default;
    // Starts a game with `clock`: as White, the answer is the device's first
    // move; as Black, an acknowledgement.
    virtual DeviceAnswer start(bool deviceWhite, Clock clock) = 0;
    // Relays the opponent's move and reads the device's answer to it.
    virtual DeviceAnswer play(std::string_view move) = 0;
    virtual bool acceptsDraw() const = 0;
    virtual bool deviceGone() const = 0;
};

// The game on the device at the other end of `channel`. Once the line has
// failed or the run is asked to end, nothing more is sent.
class DeviceGame final : public Game {
public:
    DeviceGame(Port& port, Transcript& transcript) : channel_(port, transcript) {}
    DeviceAnswer start(bool deviceWhite, Clock clock) override;
    DeviceAnswer play(std::string_view move) override;
    bool acceptsDraw() const override { return deviceAcceptsDraw(movesAnswered_); }
    bool deviceGone() const override { return gone_; }

private:
    std::optional<std::string> exchange(const std::string& command);
    DeviceAnswer unanswered() const { return {gone_ ? DeviceAnswer::Gone : DeviceAnswer::Ending, {}, {}}; }

    DeviceChannel channel_;
    bool gone_ = false;
    std::int32_t movesAnswered_ = 0;  // in this game
};

}  // namespace sorvanite
