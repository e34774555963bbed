// The supervisor's life as a table: in which state it is, which events it waits for in
// each state, and what each event does there: the actions, in their order, and the next
// state. Pure: nothing here makes a system call, so that what the supervisor does can be
// read, and checked, row by row.
//
// The machine starts in Starting, once the service was forked. From the service's exec on,
// its output is read in every state, in the same way, until the pipe's end; that end is no
// event of the table, as it moves no state: a process the service left behind may hold the
// pipe for as long as it lives. The supervisor holds the pipe's writing end itself while a
// restart may still come, so the end can only come once the run is over for good.
//
// When the service ends without a Stop, the system side judges the end (the service's
// Restart setting, how it ended, how long it ran, the restarts so far) and answers with one
// of three events: the service stays down, it is started again after a delay, or the
// restarts give up. The desktop notifier runs beside any state, within a deadline.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace supervision {

enum class State : std::uint8_t {
    // The service was forked for the first time; whether its exec happens is not known yet.
    Starting,
    // The service was forked again after it ended; whether its exec happens is not known.
    Retrying,
    // The service runs, and no Stop has come.
    Running,
    // A Stop came: the break signals were sent to the whole process group, the service's
    // included, so its end is its stop. What of it is left when the stop's timeout passes
    // is killed; without a timeout, a Stop ignored long enough lapses.
    Stopping,
    // The service ended without a Stop; the judgement of its end follows at once.
    Judging,
    // The service ended without a Stop and is started again once its delay has passed.
    Waiting,
    // The service's run is over for good and its end recorded; what is left is its
    // output, read until the pipe's end, and after a Stop the kill of what of the service
    // outlives the stop's timeout.
    Ended,
    // The service's first exec failed; nothing of it is left to wait for.
    NotStarted,
};

enum class Event : std::uint8_t {
    // The service's program runs: its exec happened.
    Executed,
    // The service's exec failed, or it could not be forked again.
    ExecFailed,
    // A break signal (SIGINT or SIGTERM) came: Stop is underway.
    Stop,
    // Output waits in the pipe.
    OutputReady,
    // The service ended: its process can be reaped.
    ServiceExit,
    // The judgement of an end without Stop: the service stays down, it is started again
    // after a delay, or its restarts give up (it failed quickly too often in a row).
    StaysDown,
    WillRestart,
    GivesUp,
    // The delay before the next start has passed.
    RestartDue,
    // The stop's timeout has passed.
    StopTimedOut,
    // A Stop that kills nothing (its timeout 0) was ignored long enough: the service's end,
    // when it comes, is its own, not the Stop's.
    StopLapsed,
    // The desktop notifier ended, or could not be started at all.
    NotifierExit,
    // The notifier's deadline has passed.
    NotifierLate,
};

// What a transition does; a transition's actions run in the order it lists them.
enum class Action : std::uint8_t {
    // Moves one piece of the output into the log.
    ReadOutput,
    // Moves the output that already waits into the log, up to a bound, so that the
    // service's last line is in its end record.
    DrainOutput,
    // Reaps the service, taking its wait status.
    ReapService,
    // Judges an end without Stop; gives rise to StaysDown, WillRestart or GivesUp.
    Judge,
    // Writes the end record of a service that ended by itself, with the judgement: the
    // restart to come and when, or the give-up.
    RecordEnd,
    // Writes the end record of a service that ended after a Stop.
    RecordStoppedEnd,
    // Writes the end record again, saying that a Stop cancelled the restart.
    RecordCancelled,
    // Tells the desktop of the end just recorded, when the service's Notify setting asks
    // for it: starts the notifier and sets its deadline. A notifier that cannot be started
    // ends at once.
    Tell,
    // Sets when the next start is due.
    ArmRestart,
    // Forks the service again; a fork that fails gives rise to ExecFailed.
    Relaunch,
    // Sets when the stop's timeout passes; where the service's StopTimeout is 0, when the
    // Stop lapses instead.
    ArmKill,
    // Kills (SIGKILL) every process of the service that is left, and notes it in the end
    // record; the stop's timeout is then over.
    KillRest,
    // Once the service has ended after a Stop: when nothing of the service is left, the
    // stop's timeout is over.
    SettleStop,
    // Closes the supervisor's own writing end of the output pipe: from now on the pipe
    // ends when the last process of the service lets go of it.
    ReleaseOutput,
    // Kills the notifier.
    KillNotifier,
    // Reaps the notifier, when there is one, and clears its deadline.
    ReapNotifier,
};

// The actions of one transition, in order; at most kMax, which a constant table checks as
// it compiles.
class Actions {
public:
    static constexpr std::size_t kMax = 5;

    constexpr Actions() = default;
    constexpr Actions(std::initializer_list<Action> actions) {
        for (const Action action : actions) list_[count_++] = action;
    }

    constexpr const Action* begin() const { return list_.data(); }
    constexpr const Action* end() const { return list_.data() + count_; }
    constexpr std::size_t size() const { return count_; }
    constexpr bool operator==(const Actions&) const = default;

private:
    std::array<Action, kMax> list_{};
    std::size_t count_ = 0;
};

struct Step {
    Actions actions;
    State next = State::Starting;
    constexpr bool operator==(const Step&) const = default;
};

// What may still be under way when a state's own work is done.
struct Pending {
    bool output = false;    // the output pipe is open
    bool notifier = false;  // the notifier runs
    bool kill = false;      // the stop's timeout is set and has not passed
};

// Whether `state` waits for `event`: the system side watches only what the state waits
// for, and the table has a row for each such pair.
bool Hears(State state, Event event);

// What `event` does in `state`. An event the state does not hear does nothing: no actions,
// and the state stays.
Step Transition(State state, Event event);

// Whether the supervisor's work is over in `state`: after a failed first exec at once,
// after the service's last end once nothing is pending.
bool Over(State state, const Pending& pending);

// When the service is started again after it ended without a Stop: the restarts' delays
// and the give-up, from the ends one after another. The delay starts at kFirstDelay,
// doubles with each restart up to kMaxDelay, and starts again from kFirstDelay after a run
// of kSettled or more. A restarted run that ends within kQuick is a quick failure; after
// kQuickFailures of them in a row the restarts give up. The times count in seconds of
// `secondUs` microseconds: real ones, but for tests and benchmarks that cannot wait that
// long.
class RestartPlan {
public:
    static constexpr std::int64_t kFirstDelay = 1;
    static constexpr std::int64_t kMaxDelay = 60;
    static constexpr std::int64_t kSettled = 60;
    static constexpr std::int64_t kQuick = 10;
    static constexpr unsigned kQuickFailures = 5;
    static constexpr std::int64_t kSecondUs = 1000000;

    explicit RestartPlan(std::int64_t secondUs = kSecondUs) : secondUs_(secondUs) {}

    // The judgement of an end, and for WillRestart the delay (RestartDelayUs).
    // `wanted`: whether the service's Restart setting asks for a restart of this end.
    Event Judge(bool wanted, std::int64_t ranUs);
    std::int64_t RestartDelayUs() const { return delayUs_; }
    // The restarts so far, the one just decided included.
    unsigned Restarts() const { return restarts_; }

private:
    std::int64_t secondUs_;
    std::int64_t nextDelay_ = kFirstDelay;  // in seconds
    std::int64_t delayUs_ = 0;
    unsigned restarts_ = 0;
    unsigned quickInRow_ = 0;
};

}  // namespace supervision
