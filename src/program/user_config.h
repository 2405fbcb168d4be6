#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanite {

// The user's own default for every program, for GUIs that start an engine
// without arguments: a small file of `key=value` lines (`#` starts a
// comment), today with one key, `port`.
struct UserConfig {
    std::optional<std::string> port;
    // Why the file could not be read at all (it is no regular file, is too
    // large, or may not be read), naming it; empty when it was read or
    // there is none.
    std::string unreadable;
    // Lines that were read but not understood, each said in words with its
    // number ("line 3: ...").
    std::vector<std::string> notUnderstood;
};

// The largest configuration file read: far more than a port line needs.
inline constexpr std::size_t kLongestUserConfig = 64 * 1024;

// Reads the lines of a configuration: a UTF-8 byte-order mark first, CR LF
// ends, blank lines and comments (a line starting with `#`, or ` #` after a
// value) are fine. The last `port=` counts, an empty one too.
UserConfig parseUserConfig(std::string_view text);

// `text` with its port line set to `port`; every other line is kept.
std::string withPort(std::string_view text, std::string_view port);

// Where the file lives: $XDG_CONFIG_HOME/sorvanite/config, else
// ~/.config/sorvanite/config; %APPDATA%\sorvanite\config on Windows. Empty
// where there is no such folder to name.
std::string userConfigPath();

// The user's configuration, from its file; empty when there is none. Only
// a regular file of at most kLongestUserConfig bytes is read: a FIFO or a
// device would hang or flood the program.
UserConfig readUserConfig();

// Sets the port in the user's file, making its folder if need be and
// keeping its other lines, its mode and any link to it; a port given as a
// relative path is stored as an absolute one. False with `error` set when
// it cannot be written, or the file there cannot be read (its lines would
// be lost).
bool saveUserPort(std::string_view port, std::string& error);

// Platform parts. The port as it must be stored to mean the same from any
// folder.
std::string portToStore(std::string_view port);
// Replaces the file at `path` by `text` in one step, through a temporary
// file of this process's own beside it, with the mode the file had.
bool replaceFile(const std::string& path, const std::string& text, std::string& error);

}  // namespace sorvanite
