#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/device_game.h"

namespace sorvanite::testing {

using Lines = std::vector<std::string>;

// The device's answers as a test scripts them.
inline DeviceAnswer moved(std::string move, std::optional<std::string> text = {}) {
    return {DeviceAnswer::Move, std::move(move), std::move(text)};
}
inline DeviceAnswer acknowledged(std::string text) { return {DeviceAnswer::Acknowledged, {}, std::move(text)}; }
inline DeviceAnswer illegal() { return {DeviceAnswer::Illegal, {}, "Illegal move"}; }

// A game that keeps each call it gets ("start black 300 7", "play e2e4")
// and answers each move, and a start as White, with the next scripted answer.
class FakeGame final : public Game {
public:
    DeviceAnswer start(bool deviceWhite, Clock clock) override {
        calls.push_back(std::string("start ") + (deviceWhite ? "white " : "black ") +
                        std::to_string(clock.baseSeconds) + " " + std::to_string(clock.secondsPerMove));
        return deviceWhite ? next() : acknowledged("OK");
    }
    DeviceAnswer play(std::string_view move) override {
        calls.push_back("play " + std::string(move));
        return next();
    }
    bool acceptsDraw() const override { return drawAccepted; }
    bool deviceGone() const override { return false; }

    Lines calls;
    std::deque<DeviceAnswer> answers;
    bool drawAccepted = false;

private:
    DeviceAnswer next() {
        if (answers.empty()) return {};
        DeviceAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// Drives a front door as its GUI would, a line at a time.
template <class Protocol>
struct GuiDriver {
    FakeGame game;
    Protocol protocol{game};
    Lines said;  // everything the GUI was told

    GuiDriver& answers(std::initializer_list<DeviceAnswer> answers) {
        game.answers.insert(game.answers.end(), answers);
        return *this;
    }
    Lines send(std::initializer_list<std::string_view> lines) {
        Lines out;
        for (std::string_view line : lines)
            for (std::string& reply : protocol.handle(line)) out.push_back(std::move(reply));
        said.insert(said.end(), out.begin(), out.end());
        return out;
    }
};

}  // namespace sorvanite::testing
