// The supervisor's life as a table: in which state it is, which events it waits for in
// each state, and what each event does there: the actions, in their order, and the next
// state. Pure: nothing here makes a system call, so that what the supervisor does can be
// read, and checked, row by row.
//
// The machine starts in Starting, once the service was forked. From the service's exec on,
// its output is read in every state, in the same way, until the pipe's end; that end is no
// event of the table, as it moves no state: a process the service left behind may hold the
// pipe for as long as it lives. Only the states Ended and NotStarted are over (Over).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace supervision {

enum class State : std::uint8_t {
    // The service was forked; whether its exec happens is not known yet.
    Starting,
    // The service runs, and no Stop has come.
    Running,
    // The service runs, and a Stop came: the break signals were sent to the whole process
    // group, the service's included, so its end is its stop.
    Stopping,
    // The service ended without a Stop; the desktop notifier runs, within a deadline.
    Notifying,
    // The service's run is over and its end recorded; what is left is its output, read
    // until the pipe's end.
    Ended,
    // The service's exec failed; nothing of it is left to wait for.
    NotStarted,
};

enum class Event : std::uint8_t {
    // The service's program runs: its exec happened.
    Executed,
    // The service's exec failed.
    ExecFailed,
    // A break signal (SIGINT or SIGTERM) came: Stop is underway.
    Stop,
    // Output waits in the pipe.
    OutputReady,
    // The service ended: its process can be reaped.
    ServiceExit,
    // The desktop notifier ended, or could not be started at all.
    NotifierExit,
    // The deadline that the actions leading into the state set has passed.
    Deadline,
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
    // Writes the end record of a service that ended by itself.
    RecordEnd,
    // Writes the end record of a service that ended after a Stop.
    RecordStoppedEnd,
    // Starts the desktop notifier with the end just recorded, and sets the deadline by
    // which it must have ended. A notifier that cannot be started ends at once.
    StartNotifier,
    // Kills the notifier.
    KillNotifier,
    // Reaps the notifier, when there is one, and clears the deadline.
    ReapNotifier,
};

// The actions of one transition, in order; at most kMax, which a constant table checks as
// it compiles.
class Actions {
public:
    static constexpr std::size_t kMax = 4;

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

// Whether `state` waits for `event`: the system side watches only what the state waits
// for, and the table has a row for each such pair.
bool Hears(State state, Event event);

// What `event` does in `state`. An event the state does not hear does nothing: no actions,
// and the state stays.
Step Transition(State state, Event event);

// Whether the supervisor's work is over in `state`, with the output pipe still open or
// not: after a failed exec at once, after the service's end once its output was read to
// the pipe's end.
bool Over(State state, bool outputOpen);

}  // namespace supervision
