// The supervisor's states, events and the table of its transitions.
#include "supervise/Supervisor.h"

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

    {Running,   Stop,         {},                                                   Stopping},
    {Running,   OutputReady,  {ReadOutput},                                         Running},
    {Running,   ServiceExit,  {DrainOutput, ReapService, RecordEnd, StartNotifier}, Notifying},

    {Stopping,  Stop,         {},                                                   Stopping},
    {Stopping,  OutputReady,  {ReadOutput},                                         Stopping},
    {Stopping,  ServiceExit,  {DrainOutput, ReapService, RecordStoppedEnd},         Ended},

    {Notifying, Stop,         {},                                                   Notifying},
    {Notifying, OutputReady,  {ReadOutput},                                         Notifying},
    {Notifying, NotifierExit, {ReapNotifier},                                       Ended},
    {Notifying, Deadline,     {KillNotifier, ReapNotifier},                         Ended},

    {Ended,     Stop,         {},                                                   Ended},
    {Ended,     OutputReady,  {ReadOutput},                                         Ended},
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

bool Over(State state, bool outputOpen) {
    return state == State::NotStarted || (state == State::Ended && !outputOpen);
}

}  // namespace supervision
