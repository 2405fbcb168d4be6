#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/termination.h"
#include "transcript/log_file.h"

namespace sorvanite {
namespace {

// Held while one record is written and, should it fail half-way, taken back:
// two programs in one folder share the transcript, and a take-back must
// never cut the other's record. An open-file lock on one byte far past any
// record, as the Windows build takes; the system drops it if a writer dies.
// Only a regular file is locked: nothing is taken back from a FIFO.
class RecordLock {
public:
    RecordLock(int fd, bool wanted) : fd_(fd) {
        if (!wanted) return;
        struct flock place = where(F_WRLCK);
        int done;
        do done = ::fcntl(fd_, F_OFD_SETLKW, &place);
        while (done != 0 && errno == EINTR);
        held_ = done == 0;  // a file system without locks: the record is written all the same
    }
    ~RecordLock() {
        if (!held_) return;
        struct flock place = where(F_UNLCK);
        (void)::fcntl(fd_, F_OFD_SETLK, &place);
    }
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;

private:
    static struct flock where(short type) {
        struct flock place {};
        place.l_type = type;
        place.l_whence = SEEK_SET;
        place.l_start = 0x7FFFFFFFFFFFFFFELL;
        place.l_len = 1;
        return place;
    }
    int fd_;
    bool held_ = false;
};

class PosixLogFile final : public LogFile {
public:
    PosixLogFile(int fd, bool regular) : fd_(fd), regular_(regular) {}
    ~PosixLogFile() override { ::close(fd_); }

    void append(std::span<const std::string_view> pieces) override {
        RecordLock turn(fd_, regular_);
        std::vector<iovec> parts;
        parts.reserve(pieces.size());
        for (std::string_view piece : pieces) {
            if (!piece.empty())
                parts.push_back({const_cast<char*>(piece.data()), piece.size()});
        }
        // One writev per record keeps it whole in the file. A short write only
        // happens when the disk fills up or a size limit is reached; finish
        // the record if we can, and otherwise take back what did go in, so
        // the file never holds half a record. The lock keeps every other
        // writer's record out of the file until then.
        std::size_t first = 0;
        std::size_t writtenOfRecord = 0;
        while (first < parts.size()) {
            ssize_t written = ::writev(fd_, parts.data() + first, static_cast<int>(parts.size() - first));
            if (written < 0 && errno == EINTR) continue;
            // A FIFO whose reader is slow or stalled: wait where every other
            // wait of the run happens, so a termination request ends it. A
            // record that never got in is lost; the run goes on.
            if (written < 0 && errno == EAGAIN && waitUntilReady(fd_, POLLOUT)) continue;
            if (written <= 0) {
                cutBack(writtenOfRecord);
                return;
            }
            writtenOfRecord += static_cast<std::size_t>(written);
            auto left = static_cast<std::size_t>(written);
            while (first < parts.size() && left >= parts[first].iov_len) left -= parts[first++].iov_len;
            if (first < parts.size()) {
                parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
                parts[first].iov_len -= left;
            }
        }
    }

private:
    void cutBack(std::size_t length) {
        if (length == 0) return;
        off_t end = ::lseek(fd_, 0, SEEK_END);  // fails on a FIFO: nothing to take back there
        if (end >= static_cast<off_t>(length)) (void)::ftruncate(fd_, end - static_cast<off_t>(length));
    }

    int fd_;
    bool regular_;
};

}  // namespace

std::unique_ptr<LogFile> openLogFile(const char* name) {
    // O_APPEND: every record lands at the end, after earlier runs' records.
    // O_NONBLOCK: a FIFO with no reader must not hang the bridge in open
    // (it fails instead, and the run goes unrecorded), and a full one is
    // waited on in append. A regular file never blocks anyway.
    int fd = ::open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) return nullptr;
    struct stat status {};
    bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    return std::make_unique<PosixLogFile>(fd, regular);
}

}  // namespace sorvanite
