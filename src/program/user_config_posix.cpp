#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "device/network_port.h"
#include "program/user_config.h"

namespace sorvanite {

std::string userConfigPath() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    if (configHome && configHome[0] == '/') return std::string(configHome) + "/sorvanite/config";
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0') return std::string(home) + "/.config/sorvanite/config";
    return {};
}

// A GUI starts its engine in a folder of its own: a relative path would
// name another file there.
std::string portToStore(std::string_view port) {
    if (port.empty() || port.front() == '/' || isNetworkPortName(port)) return std::string(port);
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(port), error);
    return error ? std::string(port) : absolute.lexically_normal().string();
}

bool replaceFile(const std::string& path, const std::string& text, std::string& error) {
    // A name of this process's own: two saves at once never write into one
    // temporary file, and the rename leaves one of them whole.
    std::string temporary = path + ".new." + std::to_string(::getpid());
    struct stat old {};
    bool hadFile = ::stat(path.c_str(), &old) == 0;
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    auto fail = [&](const std::string& what) {
        error = what + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    };
    if (fd < 0) return fail("cannot write " + temporary);
    if (hadFile && ::fchmod(fd, old.st_mode & 07777) != 0) return fail("cannot set the mode of " + temporary);
    for (std::size_t done = 0; done < text.size();) {
        ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return fail("cannot write " + temporary);
        done += static_cast<std::size_t>(written);
    }
    if (::fsync(fd) != 0) return fail("cannot write " + temporary);
    if (::close(fd) != 0) {
        fd = -1;
        return fail("cannot write " + temporary);
    }
    fd = -1;
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("cannot write " + path);
    return true;
}

}  // namespace sorvanite
