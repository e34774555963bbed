// tendrel-notify [--service NAME] SUMMARY [BODY]: shows a desktop notification through
// the freedesktop notification service on the session bus. The supervisor runs it when a
// service ends on its own. Exit status 0 when the service answered, 1 (with one line on
// stderr) when there is no session bus, no notification service or no answer, 2 for wrong
// arguments.
//
// With --service, NAME being the service's record, and a notification service that shows
// actions, the notification offers "Show output" and "Restart". The program then returns
// as soon as the notification is shown, and a detached part of it, in a session of its
// own, waits for the user's choice (for 30 minutes at most, then it closes the
// notification) and runs `tendrel-window --output NAME` or `tendrel restart -- NAME` of
// this installation.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QString>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notify/ActionWatch.h"
#include "notify/Detach.h"
#include "notify/NotificationService.h"
#include "notify/NotifyText.h"
#include "support/Programs.h"

namespace {

// How long the notification service may take to answer, and how long the whole run may
// take, connecting to the bus included: a bus that accepts the connection and then says
// nothing would otherwise hold the program in libdbus's own 25-second wait.
constexpr int kReplyTimeoutMs = 3000;
constexpr unsigned kWatchdogSeconds = 5;

// Writes "tendrel-notify: LINE\n" to stderr. Only write(2), so the watchdog may use it.
void Complain(std::string_view line) {
    static constexpr std::string_view kPrefix = "tendrel-notify: ";
    char buffer[256];
    std::size_t n = 0;
    for (const std::string_view part : {kPrefix, line, std::string_view("\n")}) {
        const std::size_t room = sizeof buffer - n;
        const std::size_t take = part.size() < room ? part.size() : room;
        std::memcpy(buffer + n, part.data(), take);
        n += take;
    }
    // Nothing is left to do when stderr cannot be written: the exit status still tells.
    const ssize_t written = ::write(STDERR_FILENO, buffer, n);
    static_cast<void>(written);
}

extern "C" void OnWatchdog(int) {
    Complain("no answer on the session bus");
    ::_exit(1);
}

// Runs `onTimeUp` (OnWatchdog or OnDetachedWatchdog) once kWatchdogSeconds have passed.
bool StartWatchdog(void (*onTimeUp)(int)) {
    struct sigaction action {};
    action.sa_handler = onTimeUp;
    if (::sigemptyset(&action.sa_mask) != 0 || ::sigaction(SIGALRM, &action, nullptr) != 0) {
        return false;
    }
    ::alarm(kWatchdogSeconds);
    return true;
}

// Opens /dev/null on any of stdin, stdout and stderr that the caller left closed, so that
// no file this program opens (the bus connection) takes their place and receives what is
// meant for stderr. False when that fails.
bool OpenStandardFiles() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number is `fd`, as every lower one is open.
        if (::open("/dev/null", O_RDWR) != fd) return false;
    }
    return true;
}

// The detached part's own time limit until it has told the waiting process how the
// notification went. That process says what went wrong when the time is up, so this one
// only ends.
extern "C" void OnDetachedWatchdog(int) {
    ::_exit(1);
}

// How long the detached part waits for the user's choice before it closes the notification.
constexpr std::chrono::minutes kChoiceBound(30);

constexpr std::string_view kUsage = "usage: tendrel-notify [--service NAME] SUMMARY [BODY]";

// What the arguments ask for: the service's record (--service) and the notification's text.
struct Request {
    std::optional<std::string> service;
    const char* summary = "";
    const char* body = "";
};

// None when the arguments make no request. "--service" is the option only as the first
// argument; every other argument is text, whatever it looks like.
std::optional<Request> ParseArguments(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--service") == 0) {
        if (argc < 4 || argc > 5) return std::nullopt;
        return Request{argv[2], argv[3], argc > 4 ? argv[4] : ""};
    }
    if (argc < 2 || argc > 3) return std::nullopt;
    return Request{std::nullopt, argv[1], argc > 2 ? argv[2] : ""};
}

// The command of this installation that carries out `action` for the service `name`; none
// when its program cannot be found. The name is one argument word, after "--" where the
// command takes options.
std::optional<std::vector<std::string>> CommandFor(notify::Action action, const std::string& name) {
    if (action == notify::Action::ShowOutput) {
        const auto window = srvsupport::HelperProgram("tendrel-window");
        if (!window) return std::nullopt;
        return std::vector<std::string>{*window, "--output", name};
    }
    const auto front = srvsupport::FrontProgram();
    const auto own = srvsupport::OwnProgramDirectory();
    // Outside libexec/tendrel/ the front command would be this very program.
    if (!front || !own || front->rfind(*own + "/", 0) == 0) return std::nullopt;
    return std::vector<std::string>{*front, "restart", "--", name};
}

// Qt's own warnings would add lines to stderr, where callers expect one at most.
void Silence(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

int main(int argc, char** argv) {
    if (!OpenStandardFiles()) return 1;
    const std::optional<Request> request = ParseArguments(argc, argv);
    if (!request) {
        Complain(kUsage);
        return 2;
    }
    if (!StartWatchdog(OnWatchdog)) {
        Complain("cannot set a time limit");
        return 1;
    }
    const std::string summary = notify::SummaryFromBytes(request->summary);
    const std::string body = notify::BodyFromBytes(request->body);
    const std::string address = notify::SessionBusAddress();
    if (address.empty()) {
        Complain("no session bus");
        return 1;
    }

    // For a service, the work goes on in a detached child, which tells this process how the
    // notification went and then may wait for the user's choice. It forks before Qt starts:
    // Qt's D-Bus thread would not survive a fork.
    std::optional<notify::ParentLink> parent;
    if (request->service) {
        auto link = notify::Detach(Complain, {1, "no answer on the session bus"});
        if (!link) {
            Complain("cannot detach: " + link.error().text());
            return 1;
        }
        parent.emplace(std::move(*link));
        if (!StartWatchdog(OnDetachedWatchdog)) {
            parent->Tell({1, "cannot set a time limit"});
            return 1;
        }
    }
    // How the notification went, told to the caller: by this process, or by the waiting
    // parent when there is one.
    const auto finish = [&](const notify::Outcome& outcome) {
        if (parent) {
            parent->Tell(outcome);
        } else if (!outcome.line.empty()) {
            Complain(outcome.line);
        }
        return outcome.status;
    };

    qInstallMessageHandler(Silence);
    // Qt sees the program name alone: the arguments are text to show, never options for it.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    const QCoreApplication app(qtArgc, qtArgv);

    const QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("tendrel-notify"));
    if (!bus.isConnected()) return finish({1, "no session bus at " + address.substr(0, 160)});
    const notify::NotificationService service(bus, kReplyTimeoutMs);
    if (!request->service) {
        const notify::Shown shown = service.Notify(summary, body);
        return finish({shown.ok() ? 0 : 1, shown.failure});
    }

    const notify::Offer offer = service.Capabilities();
    if (!offer.failure.empty()) return finish({1, offer.failure});
    // The watch listens before Notify is sent, so that no choice can come before it does.
    std::optional<notify::ActionWatch> watch;
    if (offer.actions) watch.emplace(bus);
    if (watch && !watch->listening()) watch.reset();
    const notify::Shown shown =
        service.Notify(summary, body, watch ? notify::ActionList() : QStringList());
    if (!shown.ok() || !watch) return finish({shown.ok() ? 0 : 1, shown.failure});

    // The caller goes on now; this part waits on alone.
    finish({0, {}});
    ::alarm(0);
    static_cast<void>(notify::LeaveStandardFiles());
    watch->Watch(shown.id, kChoiceBound);
    QCoreApplication::exec();
    if (watch->expired()) service.Close(shown.id);
    if (const std::optional<notify::Action> action = watch->chosen()) {
        if (const auto command = CommandFor(*action, *request->service)) {
            static_cast<void>(notify::StartProgram(*command));
        }
    }
    return 0;
}
