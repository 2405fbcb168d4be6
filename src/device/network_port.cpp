#include "device/network_port.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "device/rfc2217_client.h"
#include "platform/termination.h"

namespace sorvanite {
namespace {

constexpr std::string_view kRfc2217Scheme = "rfc2217://";
constexpr std::string_view kSocketScheme = "socket://";

// URL schemes are case-insensitive: RFC2217:// is rfc2217://.
bool hasScheme(std::string_view name, std::string_view scheme) {
    return name.size() >= scheme.size() &&
           std::equal(scheme.begin(), scheme.end(), name.begin(), [](char want, char got) {
               return want == (got >= 'A' && got <= 'Z' ? static_cast<char>(got - 'A' + 'a') : got);
           });
}

// The device's line through a server on another machine. The server's
// closing the connection, or its report that carrier was lost, is the
// line hanging up.
class NetworkPort final : public Port {
public:
    NetworkPort(std::unique_ptr<Connection> connection, bool rfc2217)
        : connection_(std::move(connection)), rfc2217_(rfc2217) {}

    // Sends our side of the negotiation and takes the server's answers: up
    // to `waitMs` in all, and once the server has taken up the option, until
    // it has answered every setting or has said nothing for a quarter of a
    // second. False when the server closed the connection first, or the run
    // was asked to end (then with `errorCode` 0).
    bool negotiate(int waitMs, int& errorCode) {
        if (!rfc2217_) return true;
        constexpr int kQuietMs = 250;
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        auto left = [&] {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
            return static_cast<int>(std::max<long long>(ms.count(), 0));
        };
        bool heard = connection_->write(telnet_.opening(), waitMs);
        while (heard && !telnet_.settled() && left() > 0) {
            int wait = left();
            if (telnet_.optionAnswered()) wait = std::min(wait, kQuietMs);
            ConnectionRead got = fill(wait, left());
            // Whatever comes before the line is set up is no answer to
            // anything: dropped as it comes, however much a server sends.
            data_.clear();
            if (got.interrupted) return false;
            if (got.closed || got.errorCode != 0) {
                errorCode = got.errorCode != 0 ? got.errorCode : connectionClosedError();
                return false;
            }
            if (got.count == 0 && telnet_.optionAnswered()) break;
        }
        if (terminationRequested()) return false;
        if (!telnet_.optionAnswered())
            notes_.push_back("the server did not answer RFC 2217 within " + std::to_string(waitMs) +
                             " ms; the line is used as the server set it");
        lineAsAsked_ = telnet_.lineSetAsAsked();
        telnet_.giveUpWaiting();
        return true;
    }

    PortRead readByte() override {
        while (next_ == data_.size()) {
            data_.clear();
            next_ = 0;
            // A server may send Telnet commands without end and never a
            // device byte: only the run's end stops this loop then.
            ConnectionRead got = terminationRequested() ? ConnectionRead::interruption(interruptedError())
                                                        : fill(-1, kWriteWaitMs);
            if (got.interrupted) return PortRead::interruption(got.errorCode);
            if (got.closed || got.errorCode != 0 || telnet_.carrierLost()) return {false, 0, exitStatusForDeviceGone()};
        }
        return {true, data_[next_++]};
    }

    void takeWaitingBytes(std::string& bytes, std::size_t limit) override {
        // Counted in what the server sent, not in device bytes: a server that
        // sends only Telnet commands would otherwise hold the command back
        // for ever.
        for (std::size_t taken = 0; taken < limit && data_.size() - next_ < limit && !terminationRequested();) {
            ConnectionRead got = fill(0, kWriteWaitMs);
            if (got.count == 0 || got.closed || got.errorCode != 0) break;  // the next exchange finds out
            taken += got.count;
        }
        std::size_t take = std::min(limit - std::min(limit, bytes.size()), data_.size() - next_);
        bytes.append(data_, next_, take);
        next_ += take;
        data_.erase(0, next_);
        next_ = 0;
    }

    void write(const char* data, std::size_t length) override {
        std::string_view bytes(data, length);
        send(rfc2217_ ? Rfc2217Client::escape(bytes) : std::string(bytes), kWriteWaitMs);
    }

    std::string describeLine() const override {
        return rfc2217_ ? telnet_.settingsInWords()
                        : "raw TCP (socket://): the line settings are the server's";
    }

    bool lineAsAsked() const override { return !rfc2217_ || lineAsAsked_; }

    std::vector<std::string> takeNotes() override {
        for (std::string& note : telnet_.takeNotes()) notes_.push_back(std::move(note));
        return std::exchange(notes_, {});
    }

private:
    // A server that takes nothing of what we send for this long is stuck:
    // the line is treated as gone.
    static constexpr int kWriteWaitMs = 5000;

    // Reads once from the connection, passing the device's bytes to data_
    // and answering the server's Telnet requests, within `writeWaitMs`.
    ConnectionRead fill(int waitMs, int writeWaitMs) {
        char chunk[512];
        ConnectionRead got = stuck_ ? ConnectionRead{0, false, connectTimedOutError(), false}
                                    : connection_->read(chunk, sizeof chunk, waitMs);
        std::string_view bytes(chunk, got.count);
        if (!rfc2217_) {
            data_.append(bytes);
        } else if (!bytes.empty()) {
            std::string reply;
            telnet_.take(bytes, data_, reply);
            if (!reply.empty()) send(reply, writeWaitMs);
        }
        return got;
    }

    void send(const std::string& bytes, int waitMs) {
        if (!stuck_ && !connection_->write(bytes, waitMs) && !terminationRequested()) stuck_ = true;
    }

    std::unique_ptr<Connection> connection_;
    bool rfc2217_;
    Rfc2217Client telnet_;
    std::string data_;  // the device's bytes not yet read
    std::size_t next_ = 0;
    std::vector<std::string> notes_;
    bool lineAsAsked_ = false;
    bool stuck_ = false;  // the server stopped taking what we send
};

}  // namespace

bool isNetworkPortName(std::string_view name) {
    return hasScheme(name, kRfc2217Scheme) || hasScheme(name, kSocketScheme);
}

std::optional<NetworkAddress> parseNetworkAddress(std::string_view name) {
    NetworkAddress address;
    address.rfc2217 = hasScheme(name, kRfc2217Scheme);
    if (!address.rfc2217 && !hasScheme(name, kSocketScheme)) return std::nullopt;
    std::string_view rest = name.substr(address.rfc2217 ? kRfc2217Scheme.size() : kSocketScheme.size());
    rest = rest.substr(0, rest.find_first_of("/?"));  // pySerial's options are not ours
    std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = rest.substr(0, colon);
    std::string_view service = rest.substr(colon + 1);
    if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
    if (host.empty() || service.empty() || service.size() > 5 ||
        service.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // A TCP port is 1 to 65535: the platform would wrap a larger number
    // round, and port 0 means "any".
    if (int number = std::stoi(std::string(service)); number < 1 || number > 65535) return std::nullopt;
    address.host = std::string(host);
    address.service = std::string(service);
    return address;
}

std::string describeNetworkOpenError(int errorCode) {
    if (errorCode == hostNotFoundError()) return "the host name is not known";
    if (errorCode == connectionRefusedError()) return "the server refused the connection (is ser2net serving that port?)";
    if (errorCode == connectTimedOutError())
        return "no answer from the server within " + std::to_string(kConnectTimeoutMs / 1000) + " s";
    if (errorCode == connectionClosedError())
        return "the server closed the connection before the line was set up (it may be serving another client)";
    if (errorCode == malformedAddressError()) return "it is not rfc2217://HOST:PORT or socket://HOST:PORT";
    return {};
}

PortOpenResult openNetworkPort(std::string_view name) {
    std::optional<NetworkAddress> address = parseNetworkAddress(name);
    if (!address) return {nullptr, malformedAddressError()};
    int errorCode = 0;
    std::unique_ptr<Connection> connection = connectTo(*address, errorCode);
    if (!connection) return {nullptr, errorCode};
    auto port = std::make_unique<NetworkPort>(std::move(connection), address->rfc2217);
    if (!port->negotiate(2000, errorCode)) return {nullptr, errorCode != 0 ? errorCode : interruptedError()};
    return {std::move(port), 0};
}

}  // namespace sorvanite
