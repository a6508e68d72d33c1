#include "support/private_cupsd.h"

#include <cups/cups.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "support/test_daemon.h"

namespace cupsd {

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::wait_until;
using test_support::write_file;

constexpr const char* CUPSD = "/usr/sbin/cupsd";

// Listening only on the socket in the directory; no browsing, no web
// pages, and no authentication, so that lpadmin works for the test.
std::string cupsd_conf(const fs::path& dir)
{
    return "Listen " + (dir / "cups.sock").string() +
           "\n"
           "Browsing No\n"
           "WebInterface No\n"
           "LogLevel debug\n"
           "MaxLogSize 0\n"
           "DefaultPolicy open\n"
           "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
           "<Policy open>\n  <Limit All>\n    Order deny,allow\n    Allow all\n  </Limit>\n</Policy>\n";
}

// Every directory the scheduler writes to is under dir: nothing of the
// machine's own scheduler is read or written.
std::string cups_files_conf(const fs::path& dir)
{
    const auto line = [&](const char* directive, const char* name) {
        return std::string(directive) + " " + (dir / name).string() + "\n";
    };
    return line("ServerRoot", "etc") + line("ServerBin", "bin") + line("DataDir", "data") +
           line("RequestRoot", "spool") + line("TempDir", "spool/tmp") + line("CacheDir", "cache") +
           line("StateDir", "state") + line("AccessLog", "log/access_log") + line("ErrorLog", "log/error_log") +
           line("PageLog", "log/page_log") + line("Printcap", "printcap") +
           "FileDevice Yes\n"
           "SystemGroup root\n";
}

// The test printer. Mode 0700 makes the scheduler run it as root, so it
// may write to the test's directory. It reports the behaviour's states
// first, then holds the job for ever if told to; else the job's bytes go
// to out/QUEUE/job-ID.bin and its name to job-ID.name, and its id is added
// to out/QUEUE/jobs last, once both are complete.
std::string backend_script(const fs::path& dir)
{
    return "#!/bin/sh\n"
           "if [ $# -eq 0 ]; then echo 'direct test \"Unknown\" \"Quorvelle test printer\"'; exit 0; fi\n"
           "behaviour=\"" + (dir / "behaviour").string() + "/$PRINTER\"\n"
           "sed -n 's/^state //p' \"$behaviour\" 2>/dev/null | while read -r reason; do\n"
           "    echo \"STATE: $reason\" >&2\n"
           "done\n"
           "out=\"" + (dir / "out").string() + "/$PRINTER\"\n"
           "mkdir -p \"$out\"\n"
           "if grep -qx hold \"$behaviour\" 2>/dev/null; then : > \"$out/holding-$1\"; exec sleep 3600; fi\n"
           "cat \"${6:--}\" > \"$out/job-$1.bin\"\n"
           "printf '%s\\n' \"$3\" > \"$out/job-$1.name\"\n"
           "echo \"$1\" >> \"$out/jobs\"\n"
           "sleep \"$(sed -n 's/^finish-after //p' \"$behaviour\" 2>/dev/null)\" 2>/dev/null\n"
           "status=$(sed -n 's/^exit //p' \"$behaviour\" 2>/dev/null)\n"
           "exit \"${status:-0}\"\n";
}

// A raw queue's job with more than one file (a banner and the data) goes
// through gziptoany, which copies a file that is not compressed; this
// stands in for it, as the test's files never are.
constexpr const char* COPY_FILTER = "#!/bin/sh\nexec cat \"${6:--}\"\n";

// The scheduler's data (MIME types and the rest) from the machine, with a
// banner of the test's own: the machine has none, and a queue whose
// default is a banner must have one to print.
void make_data_dir(const fs::path& data)
{
    fs::create_directories(data / "banners");
    for (const fs::directory_entry& entry : fs::directory_iterator("/usr/share/cups")) {
        if (entry.path().filename() != "banners") {
            fs::create_directory_symlink(entry.path(), data / entry.path().filename());
        }
    }
    write_file(data / "banners/standard", "BANNER PAGE OF THE TEST SCHEDULER\n", fs::perms(0644));
}

bool answers(const std::string& socket)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

struct HttpCloser {
    void operator()(http_t* http) const { httpClose(http); }
};
struct IppDeleter {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

// One request to the scheduler on a connection of its own; null when it
// did not answer.
Ipp ask(const std::string& socket, ipp_t* request)
{
    std::unique_ptr<http_t, HttpCloser> http(
        httpConnect2(socket.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr));
    if (!http) {
        ippDelete(request);
        return nullptr;
    }
    return Ipp(cupsDoRequest(http.get(), request, "/"));
}

}  // namespace

PrivateScheduler::PrivateScheduler()
{
    char name[] = "/tmp/quorvelle-cupsd-XXXXXX";
    if (!mkdtemp(name)) {
        throw std::runtime_error("no directory for the test scheduler");
    }
    dir_ = name;
    // The scheduler runs filters as its own user (lp), which must reach
    // the spool inside.
    fs::permissions(dir_, fs::perms(0755));
    for (const char* sub : {"etc", "bin/backend", "bin/filter", "bin/daemon", "spool/tmp", "cache", "state", "log",
                            "out", "behaviour", "home"}) {
        fs::create_directories(dir_ / sub);
    }
    make_data_dir(dir_ / "data");
    write_file(dir_ / "etc/cupsd.conf", cupsd_conf(dir_), fs::perms(0644));
    write_file(dir_ / "etc/cups-files.conf", cups_files_conf(dir_), fs::perms(0644));
    write_file(dir_ / "bin/backend/test", backend_script(dir_), fs::perms(0700));
    write_file(dir_ / "bin/filter/gziptoany", COPY_FILTER, fs::perms(0755));
    // A queue whose device is an IPP printer (ipp://...) prints through
    // the machine's IPP backend.
    fs::create_symlink("/usr/lib/cups/backend/ipp", dir_ / "bin/backend/ipp");
    // The scheduler starts every filter and backend through cups-exec.
    fs::create_symlink("/usr/lib/cups/daemon/cups-exec", dir_ / "bin/daemon/cups-exec");

    // The scheduler runs from a copy of its program in the directory.
    // Debian's AppArmor profile for /usr/sbin/cupsd keeps that program to
    // the machine's own scheduler directories, and would not let it run
    // the test printer from here; a copy elsewhere is not the machine's
    // scheduler, and no profile applies to it.
    const std::string program = (dir_ / "cupsd").string();
    fs::copy_file(CUPSD, program);
    const std::string conf = (dir_ / "etc/cupsd.conf").string();
    const std::string files = (dir_ / "etc/cups-files.conf").string();
    pid_ = test_support::start_daemon({program, "-f", "-c", conf, "-s", files}, {}, dir_ / "log/cupsd-output");
    const bool up =
        pid_ > 0 && wait_until([&] { return test_support::daemon_ended(pid_) || answers(socket()); }, 15s);
    if (!up || pid_ < 0) {
        stop();
    }
}

PrivateScheduler::~PrivateScheduler()
{
    stop();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

void PrivateScheduler::stop()
{
    test_support::stop_daemon(pid_, SIGTERM);
}

std::map<std::string, std::string> PrivateScheduler::env() const
{
    return {{"CUPS_SERVER", socket()}, {"HOME", (dir_ / "home").string()}};
}

std::string PrivateScheduler::log() const
{
    return read_file(dir_ / "log/cupsd-output") + read_file(dir_ / "log/error_log");
}

run::Result PrivateScheduler::client(const std::vector<std::string>& args) const
{
    std::vector<std::string> command = {"env"};
    for (const auto& [name, value] : env()) {
        command.push_back(name + "=" + value);
    }
    command.insert(command.end(), args.begin(), args.end());
    return run::command(command);
}

bool PrivateScheduler::add_queue(const std::string& name, const std::vector<std::string>& options,
                                 std::string& error) const
{
    std::vector<std::string> args = {"lpadmin", "-p", name, "-v", "test:/" + name, "-E"};
    args.insert(args.end(), options.begin(), options.end());
    const run::Result added = client(args);
    error = added.out + added.err;
    return added.status == 0;
}

void PrivateScheduler::set_behaviour(const std::string& queue, const Behaviour& behaviour) const
{
    std::string lines;
    for (const std::string& state : behaviour.states) {
        lines += "state " + state + "\n";
    }
    lines += "exit " + std::to_string(behaviour.exit_status) + "\n";
    if (behaviour.hold) {
        lines += "hold\n";
    }
    lines += "finish-after " + std::to_string(behaviour.finish_after) + "\n";
    write_file(dir_ / "behaviour" / queue, lines, fs::perms(0644));
}

std::vector<Job> PrivateScheduler::jobs(const std::string& queue) const
{
    const fs::path out = dir_ / "out" / queue;
    std::vector<Job> found;
    std::istringstream ids(read_file(out / "jobs"));
    for (int id = 0; ids >> id;) {
        const std::string stem = "job-" + std::to_string(id);
        std::string name = read_file(out / (stem + ".name"));
        if (name.ends_with('\n')) {
            name.pop_back();
        }
        const std::string bytes = read_file(out / (stem + ".bin"));
        found.push_back({id, name, std::vector<uint8_t>(bytes.begin(), bytes.end())});
    }
    return found;
}

bool PrivateScheduler::wait_for_jobs(const std::string& queue, std::size_t count,
                                     std::chrono::milliseconds timeout) const
{
    return wait_until([&] { return jobs(queue).size() >= count; }, timeout);
}

bool PrivateScheduler::wait_for_holding(const std::string& queue, int id, std::chrono::milliseconds timeout) const
{
    const fs::path marker = dir_ / "out" / queue / ("holding-" + std::to_string(id));
    return wait_until([&] { return fs::exists(marker); }, timeout);
}

std::string PrivateScheduler::job_state(int id) const
{
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const std::string uri = "ipp://localhost/jobs/" + std::to_string(id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-state");
    const Ipp response = ask(socket(), request);
    ipp_attribute_t* state = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM);
    return state ? ippEnumString("job-state", ippGetInteger(state, 0)) : "";
}

bool PrivateScheduler::wait_for_job_state(int id, const std::string& state, std::chrono::milliseconds timeout) const
{
    return wait_until([&] { return job_state(id) == state; }, timeout);
}

int PrivateScheduler::other_users_job(const std::string& queue) const
{
    const run::Result sent = client({"sh", "-c", "printf 'another user' | lp -U someone -d " + queue});
    const std::size_t at = sent.out.find(queue + "-");
    if (sent.status != 0 || at == std::string::npos) {
        return 0;
    }
    return std::atoi(sent.out.c_str() + at + queue.size() + 1);
}

std::vector<int> PrivateScheduler::job_ids(const std::string& queue) const
{
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    const std::string uri = "ipp://localhost/printers/" + queue;
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-id");
    const Ipp response = ask(socket(), request);
    std::vector<int> ids;
    for (ipp_attribute_t* attr = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER); attr;
         attr = ippFindNextAttribute(response.get(), "job-id", IPP_TAG_INTEGER)) {
        ids.push_back(ippGetInteger(attr, 0));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::size_t PrivateScheduler::connections() const
{
    const std::string log = read_file(dir_ / "log/error_log");
    std::size_t count = 0;
    for (std::size_t at = 0; (at = log.find("] Accepted from ", at)) != std::string::npos; ++at) {
        ++count;
    }
    return count;
}

std::vector<std::string> PrivateScheduler::reasons(const std::string& queue) const
{
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    const std::string uri = "ipp://localhost/printers/" + queue;
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-state-reasons");
    const Ipp response = ask(socket(), request);
    std::vector<std::string> found;
    ipp_attribute_t* attr = ippFindAttribute(response.get(), "printer-state-reasons", IPP_TAG_KEYWORD);
    for (int i = 0; attr && i < ippGetCount(attr); ++i) {
        found.emplace_back(ippGetString(attr, i, nullptr));
    }
    return found;
}

bool PrivateScheduler::wait_for_reason(const std::string& queue, const std::string& reason,
                                       std::chrono::milliseconds timeout) const
{
    return wait_until(
        [&] {
            const std::vector<std::string> now = reasons(queue);
            return std::find(now.begin(), now.end(), reason) != now.end();
        },
        timeout);
}

}  // namespace cupsd
