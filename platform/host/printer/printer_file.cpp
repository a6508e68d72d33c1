// A printer file: bytes appended to a path, which is followed when a log
// rotation moves or deletes the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "platform/host/printer/printer_backends.h"
#include "platform/host/printer/printer_io.h"
#include "platform/host/printer/printer_status.h"
#include "platform/host/process/quoted_value.h"

namespace host {

namespace {

// Non-blocking, so that a FIFO named as a file cannot hang the start.
constexpr int FILE_FLAGS = O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// A file takes a command whenever it can be written to. Each opening is a
// new stream: a command cut short there is taken back (a regular file is
// cut to its length before the command) and goes again whole. The link
// follows the path, as log writers do: a file renamed or deleted (a log
// rotation) is left, and the path opened afresh, created if missing.
class FileLink final : public DescriptorLink {
public:
    FileLink(std::string path, Fd fd) : DescriptorLink(Channel::file), path_(std::move(path)) { fd_ = std::move(fd); }

    Stream stream() const override { return Stream::new_at_each_opening; }

    uint8_t readiness() override
    {
        follow_path();
        if (!still_open()) {
            open_path();
        }
        return fd_ ? ready_if_writable() : STATUS_ABSENT;
    }

    bool reset() override { return true; }

    // The file the command goes to, and its length before it, to cut it
    // back to.
    void command_begins() override
    {
        follow_path();
        if (!fd_) {
            open_path();
        }
        struct stat info;
        length_before_.reset();
        if (fd_ && ::fstat(fd_.get(), &info) == 0 && S_ISREG(info.st_mode)) {
            length_before_ = info.st_size;
        }
    }

    // A file refused the rest of a command (the disk full): the part it
    // took is taken back before anything else, so that the file never
    // holds a fragment. A FIFO takes a command whole or not at all.
    void close() override
    {
        if (fd_ && length_before_) {
            while (::ftruncate(fd_.get(), *length_before_) < 0 && errno == EINTR) {
            }
        }
        DescriptorLink::close();
    }

    std::string not_ready_cause() const override { return cause_; }

private:
    void open_path()
    {
        fd_.reset(::open(path_.c_str(), FILE_FLAGS, 0666));
        cause_ = fd_ ? std::string() : "cannot open " + path_ + ": " + std::generic_category().message(errno);
    }

    // Lets go of the file held open when the path names another file now,
    // or none, or the file has no links left.
    void follow_path()
    {
        struct stat held;
        struct stat named;
        if (fd_ && ::fstat(fd_.get(), &held) == 0 &&
            (held.st_nlink == 0 || ::stat(path_.c_str(), &named) != 0 || named.st_dev != held.st_dev ||
             named.st_ino != held.st_ino)) {
            DescriptorLink::close();
        }
    }

    std::string path_;
    std::optional<off_t> length_before_;
    std::string cause_;
};

}  // namespace

std::unique_ptr<PrinterPort> open_file_port(const std::string& path, const PrinterPortOptions& options,
                                            std::string& error)
{
    Fd fd(::open(path.c_str(), FILE_FLAGS, 0666));
    if (!fd) {
        error = "quorvelle: cannot open the printer file " + escaped_value(path) + ": " +
                std::generic_category().message(errno);
        return nullptr;
    }
    return make_command_port(std::make_unique<FileLink>(path, std::move(fd)), options);
}

}  // namespace host
