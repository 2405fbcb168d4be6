#include <windows.h>

#include <cstdlib>
#include <fstream>

#include "program/user_config.h"

namespace sorvanite {

std::string userConfigPath() {
    const char* appData = std::getenv("APPDATA");
    if (appData && appData[0] != '\0') return std::string(appData) + "\\sorvanite\\config";
    return {};
}

// COM ports are device names, the same from every folder.
std::string portToStore(std::string_view port) { return std::string(port); }

bool replaceFile(const std::string& path, const std::string& text, std::string& error) {
    // A name of this process's own: two saves at once never write into one
    // temporary file, and the move leaves one of them whole.
    std::string temporary = path + ".new." + std::to_string(GetCurrentProcessId());
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << text;
        if (!file.flush()) {
            error = "cannot write " + temporary;
            DeleteFileA(temporary.c_str());
            return false;
        }
    }
    if (!MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = "cannot write " + path + " (error " + std::to_string(GetLastError()) + ")";
        DeleteFileA(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace sorvanite
