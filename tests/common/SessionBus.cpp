// Test helpers for the desktop's session bus.
#include "tests/common/SessionBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "fileio/UniqueFd.h"

namespace testsupport {
namespace {

constexpr std::chrono::seconds kStartDeadline(20);
constexpr std::string_view kAddressVariable = "DBUS_SESSION_BUS_ADDRESS";

// The path of a program on PATH; throws when there is none.
std::string FindProgram(const std::string& name, const std::string& package) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        const std::string dir(dirs.substr(0, colon));
        dirs.remove_prefix(colon == std::string_view::npos ? dirs.size() : colon + 1);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    throw std::runtime_error(name + " is not on PATH; it comes with the Debian package " + package +
                             " (script/bootstrap test installs it)");
}

// Starts `program` as a child that dies with the test process. The write end of a pipe
// becomes the child's stdout (asStdout) or stays open under its own number; the parent
// closes it, so that it reads the end of the pipe once the child is gone. With `errors`,
// the child's stderr goes to that file. With `input`, the read end of a pipe, that pipe is
// the child's stdin, and the parent closes its copy of that end.
void Spawn(std::optional<Child>& child, const std::string& program, const ExecStrings& argv,
           const ExecStrings& env, fileio::UniqueFd& writeEnd, bool asStdout,
           const std::string& errors = std::string(), fileio::UniqueFd* input = nullptr) {
    const pid_t parent = ::getpid();
    const int fd = writeEnd.get();
    const int in = input != nullptr ? input->get() : -1;
    child.emplace([&] {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(125);
        const bool kept =
            asStdout ? ::dup2(fd, STDOUT_FILENO) == STDOUT_FILENO : ::fcntl(fd, F_SETFD, 0) == 0;
        if (!kept) ::_exit(125);
        if (in >= 0 && ::dup2(in, STDIN_FILENO) != STDIN_FILENO) ::_exit(125);
        if (!errors.empty()) {
            const int e = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (e < 0 || ::dup2(e, STDERR_FILENO) != STDERR_FILENO) ::_exit(125);
        }
        ::execve(program.c_str(), argv.get(), env.get());
        ::_exit(127);
    });
    writeEnd.reset();
    if (input != nullptr) input->reset();
}

// Makes a pipe whose ends no other child inherits.
void MakePipe(fileio::UniqueFd& readEnd, fileio::UniqueFd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) Fail("pipe2");
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
}

// The first line a child writes to the pipe, without its "\n". Throws when the child
// closes the pipe first or the deadline passes.
std::string ReadLine(int fd, const std::string& who) {
    const auto end = std::chrono::steady_clock::now() + kStartDeadline;
    std::string text;
    for (;;) {
        const auto newline = text.find('\n');
        if (newline != std::string::npos) return text.substr(0, newline);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error(who + " said nothing in time");
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) Fail("poll");
        if (ready <= 0) continue;
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail("read from " + who);
        if (n == 0) throw std::runtime_error(who + " ended before it was ready: " + text);
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// A session bus's configuration of its own, listening on `socket`. It leaves out the
// standard service directories: nothing is started on demand, not even a notification
// daemon that the machine may have installed.
std::string BusConfiguration(const std::string& socket) {
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" +
           socket + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

std::string Text(const QJsonObject& record, const char* key) {
    const QJsonValue value = record.value(QLatin1String(key));
    if (!value.isString()) throw std::runtime_error(std::string("no text for ") + key);
    return value.toString().toStdString();
}

double Number(const QJsonObject& record, const char* key) {
    const QJsonValue value = record.value(QLatin1String(key));
    if (!value.isDouble()) throw std::runtime_error(std::string("no number for ") + key);
    return value.toDouble();
}

Notification ParseRecord(const std::string& line) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    if (!document.isObject()) {
        throw std::runtime_error("not a notification record (" + error.errorString().toStdString() +
                                 "): " + line);
    }
    const QJsonObject record = document.object();
    Notification n;
    n.appName = Text(record, "app_name");
    n.replacesId = static_cast<std::uint32_t>(Number(record, "replaces_id"));
    n.appIcon = Text(record, "app_icon");
    n.summary = Text(record, "summary");
    n.body = Text(record, "body");
    for (const QJsonValue& action : record.value(QLatin1String("actions")).toArray()) {
        n.actions.push_back(action.toString().toStdString());
    }
    const QJsonObject hints = record.value(QLatin1String("hints")).toObject();
    for (auto it = hints.begin(); it != hints.end(); ++it) {
        const QJsonObject hint = it.value().toObject();
        n.hints[it.key().toStdString()] = {Text(hint, "type"), Text(hint, "value")};
    }
    n.expireTimeout = static_cast<std::int32_t>(Number(record, "expire_timeout"));
    n.id = static_cast<std::uint32_t>(Number(record, "id"));
    return n;
}

}  // namespace

SessionBus::SessionBus() : dir_("tendrel-bus"), socket_(dir_ / "bus") {
    const std::string config = dir_ / "session.conf";
    WriteFile(config, BusConfiguration(socket_));
    const std::string program = FindProgram("dbus-daemon", "dbus-daemon");
    fileio::UniqueFd readEnd, writeEnd;
    MakePipe(readEnd, writeEnd);
    const ExecStrings argv({"dbus-daemon", "--config-file=" + config, "--nofork",
                            "--print-address=" + std::to_string(writeEnd.get())});
    const ExecStrings env(EnvironmentWith({}));
    // What the daemon says goes to a file: as root it complains on every start that it
    // may not raise its file limit. The file is shown when the daemon fails.
    const std::string errors = dir_ / "dbus-daemon.log";
    Spawn(daemon_, program, argv, env, writeEnd, false, errors);
    try {
        address_ = ReadLine(readEnd.get(), "dbus-daemon");
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string(e.what()) + "\n" + ReadFileOrEmpty(errors));
    }
    env_.emplace(std::string(kAddressVariable).c_str(), address_.c_str());
}

SessionBus::~SessionBus() = default;

std::string SessionBus::environmentEntry() const {
    return std::string(kAddressVariable) + "=" + address_;
}

std::vector<Notification> ReadNotifications(const std::string& logPath) {
    const std::string text = ReadFileOrEmpty(logPath);
    std::vector<Notification> records;
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        records.push_back(ParseRecord(text.substr(start, end - start)));
        start = end + 1;
    }
    return records;
}

const char* NotificationServerProgram() {
    return TEST_NOTIFICATION_SERVER;
}

NotificationServer::NotificationServer(const SessionBus& bus, Behaviour behaviour,
                                       const std::vector<std::string>& capabilities)
    : dir_("tendrel-notifications"), log_(dir_ / "received.jsonl") {
    std::vector<std::string> args = {"test_notification_server", log_};
    if (behaviour == Behaviour::NeverAnswer) args.emplace_back("--never-answer");
    if (behaviour == Behaviour::Refuse) args.emplace_back("--refuse");
    std::string list;
    for (const std::string& capability : capabilities) {
        list += (list.empty() ? "" : ",") + capability;
    }
    args.emplace_back("--capabilities");
    args.push_back(list);
    const ExecStrings argv(std::move(args));
    const ExecStrings env(EnvironmentWith({bus.environmentEntry()}));
    fileio::UniqueFd writeEnd, ordersReadEnd;
    MakePipe(answers_, writeEnd);
    MakePipe(ordersReadEnd, orders_);
    Spawn(server_, NotificationServerProgram(), argv, env, writeEnd, true, std::string(),
          &ordersReadEnd);
    const std::string line = ReadLine(answers_.get(), "test_notification_server");
    if (line != "ready") throw std::runtime_error("test_notification_server said " + line);
}

void NotificationServer::order(const std::string& line) const {
    const std::string text = line + "\n";
    if (::write(orders_.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        Fail("write an order to test_notification_server");
    }
    const std::string answer = ReadLine(answers_.get(), "test_notification_server");
    if (answer != "sent") throw std::runtime_error("test_notification_server said " + answer);
}

void NotificationServer::invokeAction(std::uint32_t id, const std::string& key) const {
    order("action " + std::to_string(id) + " " + key);
}

void NotificationServer::close(std::uint32_t id, std::uint32_t reason) const {
    order("close " + std::to_string(id) + " " + std::to_string(reason));
}

bool NotificationServer::waitUntilReceived(std::size_t count,
                                           std::chrono::milliseconds deadline) const {
    return WaitUntil([&] { return received().size() >= count; }, deadline);
}

}  // namespace testsupport
