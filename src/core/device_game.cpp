#include "core/device_game.h"

#include "core/number_scan.h"
#include "platform/termination.h"

namespace sorvanite {
namespace {

// The text after the answer's first space, if it has one.
std::optional<std::string> textAfterSpace(std::string_view answer) {
    std::size_t space = answer.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    return std::string(answer.substr(space + 1));
}

DeviceAnswer moveOf(std::string_view answer) {
    return {DeviceAnswer::Move, std::string(answer.substr(0, answer.find(' '))), textAfterSpace(answer)};
}

}  // namespace

// Sends one command and waits for the device's answer, which comes back cut
// at its CR; a NUL from the device ends the text just as the CR does. An
// answer that never ended (the run was asked to end, or the line failed) is
// no answer.
std::optional<std::string> DeviceGame::exchange(const std::string& command) {
    channel_.sendToDevice(command.c_str());
    DeviceBuffer buffer;
    ReceiveResult received = channel_.receiveFromDevice(buffer);
    if (received.end == ReceiveEnd::DeviceGone) gone_ = true;
    if (received.end != ReceiveEnd::Answered) return std::nullopt;
    std::string_view answer(buffer);
    return std::string(answer.substr(0, answer.find('\r')));
}

DeviceAnswer DeviceGame::start(bool deviceWhite, Clock clock) {
    if (gone_ || terminationRequested()) return unanswered();
    movesAnswered_ = 0;
    std::optional<std::string> answer =
        exchange("NEW " + std::to_string(clock.baseSeconds) + " " + std::to_string(clock.secondsPerMove) +
                 (deviceWhite ? " w\r" : " b\r"));
    if (!answer) return unanswered();
    return deviceWhite ? moveOf(*answer) : DeviceAnswer{DeviceAnswer::Acknowledged, {}, *answer};
}

DeviceAnswer DeviceGame::play(std::string_view move) {
    if (gone_ || terminationRequested()) return unanswered();
    if (!deviceTakes(move)) return {DeviceAnswer::NotRelayed, {}, {}};
    std::optional<std::string> answer = exchange("MOVE " + std::string(move) + "\r");
    if (!answer) return unanswered();
    if (answer->starts_with("Illegal move")) return {DeviceAnswer::Illegal, {}, *answer};
    movesAnswered_ = saturatingIncrement(movesAnswered_);
    // The device echoes a move it takes without answering it (the game is
    // over), or says DONE.
    if (answer->substr(0, 4) == move.substr(0, 4) || answer->starts_with("DONE"))
        return {DeviceAnswer::Acknowledged, {}, textAfterSpace(*answer).value_or(*answer)};
    return moveOf(*answer);
}

}  // namespace sorvanite
