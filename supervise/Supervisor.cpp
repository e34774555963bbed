// The supervisor's states, events and the table of its transitions.
#include "supervise/Supervisor.h"

#include <algorithm>

namespace supervision {
namespace {

// The names of the states, events and actions differ, so the table can use them bare.
using enum State;
using enum Event;
using enum Action;

struct Row {
    State state;
    Event event;
    Actions actions;
    State next;
};

// Every event that a state waits for, with what it does there; a pair that is missing is
// an event the state does not wait for. A row without actions that keeps the state is an
// event waited for and let pass: a second Stop, or one that came after the service's end.
// clang-format off
constexpr Row kTable[] = {
    // state    event         actions                                               next
    {Starting,  Executed,     {},                                                   Running},
    {Starting,  ExecFailed,   {ReapService},                                        NotStarted},

    {Retrying,  Executed,     {},                                                   Running},
    {Retrying,  ExecFailed,   {ReapService, Judge},                                 Judging},
    {Retrying,  Stop,         {ArmKill},                                            Stopping},
    {Retrying,  OutputReady,  {ReadOutput},                                         Retrying},
    {Retrying,  NotifierExit, {ReapNotifier},                                       Retrying},
    {Retrying,  NotifierLate, {KillNotifier, ReapNotifier},                         Retrying},

    {Running,   Stop,         {ArmKill},                                            Stopping},
    {Running,   OutputReady,  {ReadOutput},                                         Running},
    {Running,   ServiceExit,  {DrainOutput, ReapService, Judge},                    Judging},
    {Running,   NotifierExit, {ReapNotifier},                                       Running},
    {Running,   NotifierLate, {KillNotifier, ReapNotifier},                         Running},

    {Stopping,  Stop,         {},                                                   Stopping},
    {Stopping,  OutputReady,  {ReadOutput},                                         Stopping},
    {Stopping,  ServiceExit,  {DrainOutput, ReapService, RecordStoppedEnd, SettleStop,
                               ReleaseOutput},                                      Ended},
    {Stopping,  StopTimedOut, {KillRest},                                           Stopping},
    {Stopping,  StopLapsed,   {},                                                   Running},
    {Stopping,  NotifierExit, {ReapNotifier},                                       Stopping},
    {Stopping,  NotifierLate, {KillNotifier, ReapNotifier},                         Stopping},

    {Judging,   StaysDown,    {RecordEnd, Tell, ReleaseOutput},                     Ended},
    {Judging,   WillRestart,  {RecordEnd, Tell, ArmRestart},                        Waiting},
    {Judging,   GivesUp,      {RecordEnd, Tell, ReleaseOutput},                     Ended},

    {Waiting,   Stop,         {RecordCancelled, ReleaseOutput},                     Ended},
    {Waiting,   RestartDue,   {Relaunch},                                           Retrying},
    {Waiting,   OutputReady,  {ReadOutput},                                         Waiting},
    {Waiting,   NotifierExit, {ReapNotifier},                                       Waiting},
    {Waiting,   NotifierLate, {KillNotifier, ReapNotifier},                         Waiting},

    {Ended,     Stop,         {},                                                   Ended},
    {Ended,     OutputReady,  {ReadOutput},                                         Ended},
    {Ended,     StopTimedOut, {KillRest},                                           Ended},
    {Ended,     NotifierExit, {ReapNotifier},                                       Ended},
    {Ended,     NotifierLate, {KillNotifier, ReapNotifier},                         Ended},
};
// clang-format on

const Row* Find(State state, Event event) {
    for (const Row& row : kTable) {
        if (row.state == state && row.event == event) return &row;
    }
    return nullptr;
}

}  // namespace

bool Hears(State state, Event event) {
    return Find(state, event) != nullptr;
}

Step Transition(State state, Event event) {
    const Row* row = Find(state, event);
    if (row == nullptr) return Step{{}, state};
    return Step{row->actions, row->next};
}

bool Over(State state, const Pending& pending) {
    if (state == State::NotStarted) return true;
    return state == State::Ended && !pending.output && !pending.notifier && !pending.kill;
}

Event RestartPlan::Judge(bool wanted, std::int64_t ranUs) {
    if (ranUs >= kSettled * secondUs_) nextDelay_ = kFirstDelay;
    // Only a run that was itself a restart counts towards the give-up: the first start
    // may fail for a reason the restarts are there to wait out.
    quickInRow_ = restarts_ > 0 && ranUs < kQuick * secondUs_ ? quickInRow_ + 1 : 0;
    if (!wanted) return Event::StaysDown;
    if (quickInRow_ >= kQuickFailures) return Event::GivesUp;
    delayUs_ = nextDelay_ * secondUs_;
    nextDelay_ = std::min(nextDelay_ * 2, kMaxDelay);
    ++restarts_;
    return Event::WillRestart;
}

}  // namespace supervision
