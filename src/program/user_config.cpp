#include "program/user_config.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace sorvanite {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r";
    std::size_t start = text.find_first_not_of(kSpace);
    if (start == std::string_view::npos) return {};
    return text.substr(start, text.find_last_not_of(kSpace) - start + 1);
}

std::string_view withoutByteOrderMark(std::string_view text) {
    return text.starts_with(kByteOrderMark) ? text.substr(kByteOrderMark.size()) : text;
}

// The key of a `key=value` line, or empty for a comment or another line.
std::string_view keyOf(std::string_view line) {
    line = trimmed(withoutByteOrderMark(line));
    if (line.empty() || line[0] == '#' || line.find('=') == std::string_view::npos) return {};
    return trimmed(line.substr(0, line.find('=')));
}

// A value without a comment after it: `#` after blank space starts one, as
// in "port=/dev/ttyUSB7  # my adapter". No port name has " #" in it.
std::string_view valueOf(std::string_view line) {
    std::string_view value = line.substr(line.find('=') + 1);
    for (std::size_t hash = value.find('#'); hash != std::string_view::npos; hash = value.find('#', hash + 1)) {
        if (hash == 0 || value[hash - 1] == ' ' || value[hash - 1] == '\t') {
            value = value.substr(0, hash);
            break;
        }
    }
    return trimmed(value);
}

// The file's text, read only when it is a regular file of sensible size;
// otherwise `why` says what it is.
std::optional<std::string> readRegularFile(const std::string& path, std::string& why) {
    std::error_code error;
    std::filesystem::file_status status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) return std::string();
    if (error) {
        why = error.message();
        return std::nullopt;
    }
    if (status.type() != std::filesystem::file_type::regular) {
        why = "it is not a regular file";
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    // Read a byte past the limit, so that a file too large (or growing) is
    // told, never taken whole.
    std::string text(kLongestUserConfig + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (file.bad()) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    if (text.size() > kLongestUserConfig) {
        why = "it is larger than " + std::to_string(kLongestUserConfig / 1024) + " KiB";
        return std::nullopt;
    }
    return text;
}

}  // namespace

UserConfig parseUserConfig(std::string_view text) {
    UserConfig config;
    std::istringstream lines{std::string(withoutByteOrderMark(text))};
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        std::string_view bare = trimmed(line);
        if (bare.empty() || bare[0] == '#') continue;
        if (keyOf(line) != "port") {
            config.notUnderstood.push_back("line " + std::to_string(number) + ": \"" + std::string(bare) +
                                           "\" is not understood (the one setting is port=PORT)");
            continue;
        }
        // A later line counts, an empty one too: it takes the saved port back.
        std::string_view value = valueOf(line);
        config.port = value.empty() ? std::nullopt : std::optional<std::string>(value);
    }
    return config;
}

std::string withPort(std::string_view text, std::string_view port) {
    std::string result;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        if (keyOf(line) != "port") result += line + "\n";
    }
    return result + "port=" + std::string(port) + "\n";
}

UserConfig readUserConfig() {
    std::string path = userConfigPath();
    if (path.empty()) return {};
    std::string why;
    std::optional<std::string> text = readRegularFile(path, why);
    if (!text) {
        UserConfig config;
        config.unreadable = "your config " + path + " cannot be read: " + why;
        return config;
    }
    return parseUserConfig(*text);
}

bool saveUserPort(std::string_view port, std::string& error) {
    std::string path = userConfigPath();
    if (path.empty()) {
        error = "there is no home folder to keep it in";
        return false;
    }
    // Through a link to the file, the file it names is the one changed.
    std::error_code failed;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, failed))) {
        std::filesystem::path target = std::filesystem::canonical(path, failed);
        if (failed) {
            error = "cannot follow the link " + path + ": " + failed.message();
            return false;
        }
        path = target.string();
    }
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), failed);
    std::string why;
    std::optional<std::string> old = readRegularFile(path, why);
    if (!old) {
        error = "cannot read " + path + " (" + why + "), and its other lines would be lost";
        return false;
    }
    return replaceFile(path, withPort(*old, portToStore(port)), error);
}

}  // namespace sorvanite
