// Tests of the supervisor's table of states, events and actions, without processes: runs
// as the system side would see them, step by step, and every path through the table up to
// a length, checked against what a run must keep to.
#include "supervise/Supervisor.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace supervision {

const char* StateName(State state) {
    switch (state) {
        case State::Starting:
            return "Starting";
        case State::Running:
            return "Running";
        case State::Stopping:
            return "Stopping";
        case State::Notifying:
            return "Notifying";
        case State::Ended:
            return "Ended";
        case State::NotStarted:
            return "NotStarted";
    }
    return "?";
}

const char* EventName(Event event) {
    switch (event) {
        case Event::Executed:
            return "Executed";
        case Event::ExecFailed:
            return "ExecFailed";
        case Event::Stop:
            return "Stop";
        case Event::OutputReady:
            return "OutputReady";
        case Event::ServiceExit:
            return "ServiceExit";
        case Event::NotifierExit:
            return "NotifierExit";
        case Event::Deadline:
            return "Deadline";
    }
    return "?";
}

const char* ActionName(Action action) {
    switch (action) {
        case Action::ReadOutput:
            return "ReadOutput";
        case Action::DrainOutput:
            return "DrainOutput";
        case Action::ReapService:
            return "ReapService";
        case Action::RecordEnd:
            return "RecordEnd";
        case Action::RecordStoppedEnd:
            return "RecordStoppedEnd";
        case Action::StartNotifier:
            return "StartNotifier";
        case Action::KillNotifier:
            return "KillNotifier";
        case Action::ReapNotifier:
            return "ReapNotifier";
    }
    return "?";
}

void PrintTo(State state, std::ostream* out) {
    *out << StateName(state);
}
void PrintTo(Event event, std::ostream* out) {
    *out << EventName(event);
}
void PrintTo(const Actions& actions, std::ostream* out) {
    *out << "{";
    const char* separator = "";
    for (const Action action : actions) {
        *out << separator << ActionName(action);
        separator = ", ";
    }
    *out << "}";
}
void PrintTo(const Step& step, std::ostream* out) {
    PrintTo(step.actions, out);
    *out << " -> " << StateName(step.next);
}

}  // namespace supervision

namespace {

using supervision::Action;
using supervision::Actions;
using supervision::Event;
using supervision::State;
using supervision::Step;

constexpr State kAllStates[] = {State::Starting,  State::Running, State::Stopping,
                                State::Notifying, State::Ended,   State::NotStarted};
constexpr Event kAllEvents[] = {Event::Executed,    Event::ExecFailed,  Event::Stop,
                                Event::OutputReady, Event::ServiceExit, Event::NotifierExit,
                                Event::Deadline};

// A run as the system side sees it: the events in the order they come, and what each must
// do.
struct TableRun {
    const char* name;
    std::vector<Event> events;
    std::vector<Step> steps;
};

TEST(SuperviseTable, TakesEachRunStepByStep) {
    using enum Action;
    const TableRun runs[] = {
        {"the exec fails: the service is reaped and nothing is recorded",
         {Event::ExecFailed},
         {{{ReapService}, State::NotStarted}}},
        {"the service ends by itself: its output is read up to the bound before its end is "
         "recorded, and the desktop is told",
         {Event::Executed, Event::OutputReady, Event::ServiceExit, Event::OutputReady,
          Event::NotifierExit, Event::OutputReady},
         {{{}, State::Running},
          {{ReadOutput}, State::Running},
          {{DrainOutput, ReapService, RecordEnd, StartNotifier}, State::Notifying},
          {{ReadOutput}, State::Notifying},
          {{ReapNotifier}, State::Ended},
          {{ReadOutput}, State::Ended}}},
        {"a Stop while the service runs makes its end a stopped one, and the desktop is not "
         "told",
         {Event::Executed, Event::Stop, Event::OutputReady, Event::Stop, Event::ServiceExit,
          Event::OutputReady},
         {{{}, State::Running},
          {{}, State::Stopping},
          {{ReadOutput}, State::Stopping},
          {{}, State::Stopping},
          {{DrainOutput, ReapService, RecordStoppedEnd}, State::Ended},
          {{ReadOutput}, State::Ended}}},
        {"a Stop after the service ended by itself changes nothing",
         {Event::Executed, Event::ServiceExit, Event::Stop, Event::NotifierExit, Event::Stop},
         {{{}, State::Running},
          {{DrainOutput, ReapService, RecordEnd, StartNotifier}, State::Notifying},
          {{}, State::Notifying},
          {{ReapNotifier}, State::Ended},
          {{}, State::Ended}}},
        {"a notifier past its deadline is killed and reaped",
         {Event::Executed, Event::ServiceExit, Event::Deadline},
         {{{}, State::Running},
          {{DrainOutput, ReapService, RecordEnd, StartNotifier}, State::Notifying},
          {{KillNotifier, ReapNotifier}, State::Ended}}},
    };
    for (const TableRun& run : runs) {
        SCOPED_TRACE(run.name);
        ASSERT_EQ(run.events.size(), run.steps.size());
        State state = State::Starting;
        for (std::size_t i = 0; i < run.events.size(); ++i) {
            SCOPED_TRACE(std::string(supervision::StateName(state)) + " + " +
                         supervision::EventName(run.events[i]));
            ASSERT_TRUE(supervision::Hears(state, run.events[i]));
            const Step step = supervision::Transition(state, run.events[i]);
            EXPECT_EQ(step, run.steps[i]);
            state = step.next;
        }
    }
}

TEST(SuperviseTable, IsOverOnlyOnceNothingIsLeftToWaitFor) {
    for (const State state : kAllStates) {
        SCOPED_TRACE(supervision::StateName(state));
        // A failed exec leaves nothing to read; after an end the output is read to its end.
        EXPECT_EQ(supervision::Over(state, true), state == State::NotStarted);
        EXPECT_EQ(supervision::Over(state, false),
                  state == State::NotStarted || state == State::Ended);
        // The service's output is read in every state after its exec, and only there.
        EXPECT_EQ(supervision::Hears(state, Event::OutputReady),
                  state != State::Starting && state != State::NotStarted);
        for (const Event event : kAllEvents) {
            if (supervision::Hears(state, event)) continue;
            SCOPED_TRACE(supervision::EventName(event));
            // What a state does not wait for does nothing there.
            EXPECT_EQ(supervision::Transition(state, event), (Step{{}, state}));
        }
    }
}

// What the actions along one path through the table did so far, as the system side would
// see it.
struct TablePath {
    State state = State::Starting;
    std::vector<Event> events;
    bool stopBeforeExit = false;
    int serviceReaps = 0;
    int records = 0;
    bool notifierRuns = false;
    int notifierStarts = 0;
};

std::string Describe(const TablePath& path) {
    std::string text = "Starting";
    for (const Event event : path.events)
        text += std::string(" + ") + supervision::EventName(event);
    return text;
}

// Checks one step against what every run keeps to, and follows every path from it.
void Walk(const TablePath& path, std::size_t depth) {
    // Something always comes that moves a state on, but in the states that are over once
    // the output reached its end.
    if (!supervision::Over(path.state, false)) {
        bool movesOn = false;
        for (const Event event : kAllEvents) {
            movesOn = movesOn || (event != Event::OutputReady && event != Event::Stop &&
                                  supervision::Transition(path.state, event).next != path.state);
        }
        EXPECT_TRUE(movesOn) << Describe(path);
    } else {
        // Over: the service was reaped, its end recorded unless it never ran, and no
        // notifier is left.
        EXPECT_EQ(path.serviceReaps, 1) << Describe(path);
        EXPECT_EQ(path.records, path.state == State::NotStarted ? 0 : 1) << Describe(path);
        EXPECT_FALSE(path.notifierRuns) << Describe(path);
    }
    if (depth == 0) return;

    for (const Event event : kAllEvents) {
        if (!supervision::Hears(path.state, event)) continue;
        TablePath next = path;
        next.events.push_back(event);
        const std::string where = Describe(next);
        const Step step = supervision::Transition(path.state, event);
        next.state = step.next;
        if (event == Event::Stop && path.serviceReaps == 0) next.stopBeforeExit = true;
        // Output is read where it comes, and it moves no state.
        if (event == Event::OutputReady) {
            EXPECT_EQ(step, (Step{{Action::ReadOutput}, path.state})) << where;
        }
        bool reaped = false;
        bool drained = false;
        bool recordedByItself = false;
        for (const Action action : step.actions) {
            switch (action) {
                case Action::ReadOutput:
                    EXPECT_EQ(event, Event::OutputReady) << where;
                    break;
                case Action::DrainOutput:
                    drained = true;
                    break;
                case Action::ReapService:
                    // Only an end reaps the service, and only once.
                    EXPECT_TRUE(event == Event::ServiceExit || event == Event::ExecFailed) << where;
                    ++next.serviceReaps;
                    reaped = true;
                    break;
                case Action::RecordEnd:
                case Action::RecordStoppedEnd:
                    // The record comes with the end, after its status and the output that
                    // waited were taken, and says whether a Stop came before.
                    EXPECT_TRUE(reaped && drained) << where;
                    EXPECT_EQ(action == Action::RecordStoppedEnd, path.stopBeforeExit) << where;
                    recordedByItself = action == Action::RecordEnd;
                    ++next.records;
                    break;
                case Action::StartNotifier:
                    // Only an end without Stop is told, once it is recorded.
                    EXPECT_TRUE(recordedByItself) << where;
                    next.notifierRuns = true;
                    ++next.notifierStarts;
                    break;
                case Action::KillNotifier:
                    EXPECT_TRUE(next.notifierRuns) << where;
                    break;
                case Action::ReapNotifier:
                    EXPECT_TRUE(next.notifierRuns) << where;
                    next.notifierRuns = false;
                    break;
            }
        }
        EXPECT_LE(next.serviceReaps, 1) << where;
        EXPECT_LE(next.records, 1) << where;
        EXPECT_LE(next.notifierStarts, 1) << where;
        EXPECT_TRUE(event != Event::ServiceExit || reaped) << where;
        if (::testing::Test::HasFailure()) return;
        Walk(next, depth - 1);
    }
}

TEST(SuperviseTable, EveryPathKeepsToWhatARunPromises) {
    Walk(TablePath{}, 8);
}

}  // namespace
