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
        case State::Retrying:
            return "Retrying";
        case State::Running:
            return "Running";
        case State::Stopping:
            return "Stopping";
        case State::Judging:
            return "Judging";
        case State::Waiting:
            return "Waiting";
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
        case Event::StaysDown:
            return "StaysDown";
        case Event::WillRestart:
            return "WillRestart";
        case Event::GivesUp:
            return "GivesUp";
        case Event::RestartDue:
            return "RestartDue";
        case Event::StopTimedOut:
            return "StopTimedOut";
        case Event::StopLapsed:
            return "StopLapsed";
        case Event::NotifierExit:
            return "NotifierExit";
        case Event::NotifierLate:
            return "NotifierLate";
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
        case Action::Judge:
            return "Judge";
        case Action::RecordEnd:
            return "RecordEnd";
        case Action::RecordStoppedEnd:
            return "RecordStoppedEnd";
        case Action::RecordCancelled:
            return "RecordCancelled";
        case Action::Tell:
            return "Tell";
        case Action::ArmRestart:
            return "ArmRestart";
        case Action::Relaunch:
            return "Relaunch";
        case Action::ArmKill:
            return "ArmKill";
        case Action::KillRest:
            return "KillRest";
        case Action::SettleStop:
            return "SettleStop";
        case Action::ReleaseOutput:
            return "ReleaseOutput";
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

constexpr State kAllStates[] = {State::Starting, State::Retrying,  State::Running,
                                State::Stopping, State::Judging,   State::Waiting,
                                State::Ended,    State::NotStarted};
constexpr Event kAllEvents[] = {Event::Executed,     Event::ExecFailed,   Event::Stop,
                                Event::OutputReady,  Event::ServiceExit,  Event::StaysDown,
                                Event::WillRestart,  Event::GivesUp,      Event::RestartDue,
                                Event::StopTimedOut, Event::NotifierExit, Event::NotifierLate};

// A run as the system side sees it: the events in the order they come (an event that an
// action gives rise to included, right after it), and what each must do.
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
        {"the service ends by itself and stays down: its output is read up to the bound "
         "before its end is recorded, the desktop may be told, and the supervisor lets go of "
         "the pipe",
         {Event::Executed, Event::OutputReady, Event::ServiceExit, Event::StaysDown,
          Event::OutputReady, Event::NotifierExit},
         {{{}, State::Running},
          {{ReadOutput}, State::Running},
          {{DrainOutput, ReapService, Judge}, State::Judging},
          {{RecordEnd, Tell, ReleaseOutput}, State::Ended},
          {{ReadOutput}, State::Ended},
          {{ReapNotifier}, State::Ended}}},
        {"a Stop while the service runs makes its end a stopped one, and what is left of it "
         "when the timeout passes is killed",
         {Event::Executed, Event::Stop, Event::OutputReady, Event::Stop, Event::StopTimedOut,
          Event::ServiceExit, Event::OutputReady},
         {{{}, State::Running},
          {{ArmKill}, State::Stopping},
          {{ReadOutput}, State::Stopping},
          {{}, State::Stopping},
          {{KillRest}, State::Stopping},
          {{DrainOutput, ReapService, RecordStoppedEnd, SettleStop, ReleaseOutput}, State::Ended},
          {{ReadOutput}, State::Ended}}},
        {"a Stop that kills nothing and was ignored lapses: the later end is the service's own",
         {Event::Executed, Event::Stop, Event::StopLapsed, Event::ServiceExit, Event::StaysDown},
         {{{}, State::Running},
          {{ArmKill}, State::Stopping},
          {{}, State::Running},
          {{DrainOutput, ReapService, Judge}, State::Judging},
          {{RecordEnd, Tell, ReleaseOutput}, State::Ended}}},
        {"a process left behind by a stopped service is killed when the timeout passes",
         {Event::Executed, Event::Stop, Event::ServiceExit, Event::StopTimedOut},
         {{{}, State::Running},
          {{ArmKill}, State::Stopping},
          {{DrainOutput, ReapService, RecordStoppedEnd, SettleStop, ReleaseOutput}, State::Ended},
          {{KillRest}, State::Ended}}},
        {"a crash is recorded with the restart to come, and the service runs again after "
         "the delay",
         {Event::Executed, Event::ServiceExit, Event::WillRestart, Event::OutputReady,
          Event::RestartDue, Event::Executed, Event::ServiceExit, Event::StaysDown},
         {{{}, State::Running},
          {{DrainOutput, ReapService, Judge}, State::Judging},
          {{RecordEnd, Tell, ArmRestart}, State::Waiting},
          {{ReadOutput}, State::Waiting},
          {{Relaunch}, State::Retrying},
          {{}, State::Running},
          {{DrainOutput, ReapService, Judge}, State::Judging},
          {{RecordEnd, Tell, ReleaseOutput}, State::Ended}}},
        {"a restart whose exec fails is judged as an end, and the restarts give up",
         {Event::Executed, Event::ServiceExit, Event::WillRestart, Event::RestartDue,
          Event::ExecFailed, Event::GivesUp},
         {{{}, State::Running},
          {{DrainOutput, ReapService, Judge}, State::Judging},
          {{RecordEnd, Tell, ArmRestart}, State::Waiting},
          {{Relaunch}, State::Retrying},
          {{ReapService, Judge}, State::Judging},
          {{RecordEnd, Tell, ReleaseOutput}, State::Ended}}},
        {"a Stop while waiting to restart cancels the restart",
         {Event::Executed, Event::ServiceExit, Event::WillRestart, Event::Stop, Event::RestartDue},
         {{{}, State::Running},
          {{DrainOutput, ReapService, Judge}, State::Judging},
          {{RecordEnd, Tell, ArmRestart}, State::Waiting},
          {{RecordCancelled, ReleaseOutput}, State::Ended},
          {{}, State::Ended}}},
        {"a notifier past its deadline is killed and reaped, in whatever state",
         {Event::Executed, Event::ServiceExit, Event::WillRestart, Event::NotifierLate},
         {{{}, State::Running},
          {{DrainOutput, ReapService, Judge}, State::Judging},
          {{RecordEnd, Tell, ArmRestart}, State::Waiting},
          {{KillNotifier, ReapNotifier}, State::Waiting}}},
    };
    for (const TableRun& run : runs) {
        SCOPED_TRACE(run.name);
        ASSERT_EQ(run.events.size(), run.steps.size());
        State state = State::Starting;
        for (std::size_t i = 0; i < run.events.size(); ++i) {
            SCOPED_TRACE(std::string(supervision::StateName(state)) + " + " +
                         supervision::EventName(run.events[i]));
            const Step step = supervision::Transition(state, run.events[i]);
            EXPECT_EQ(step, run.steps[i]);
            state = step.next;
        }
    }
}

TEST(SuperviseTable, IsOverOnlyOnceNothingIsLeftToWaitFor) {
    for (const State state : kAllStates) {
        SCOPED_TRACE(supervision::StateName(state));
        // A failed first exec leaves nothing to wait for; after the last end, the output is
        // read to its end, the notifier is reaped and the stop's timeout has passed.
        for (const bool output : {false, true}) {
            for (const bool notifier : {false, true}) {
                for (const bool kill : {false, true}) {
                    const bool nothingPending = !output && !notifier && !kill;
                    EXPECT_EQ(
                        supervision::Over(state, {output, notifier, kill}),
                        state == State::NotStarted || (state == State::Ended && nothingPending));
                }
            }
        }
        // The service's output is read in every state after its first exec but the
        // judgement, which is left at once, and only there.
        EXPECT_EQ(supervision::Hears(state, Event::OutputReady), state != State::Starting &&
                                                                     state != State::NotStarted &&
                                                                     state != State::Judging);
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
    bool stopped = false;      // a Stop was heard before the last end
    bool runExecuted = false;  // the current run's exec happened
    bool runReaped = false;    // the current run was reaped
    int runRecords = 0;        // end records of the current run
    bool restartArmed = false;
    bool outputKept = true;  // the supervisor holds the pipe's writing end
    bool killArmed = false;
    bool notifierRuns = false;
    int runs = 1;
    int reaps = 0;
};

std::string Describe(const TablePath& path) {
    std::string text = "Starting";
    for (const Event event : path.events)
        text += std::string(" + ") + supervision::EventName(event);
    return text;
}

// Checks one step against what every supervision keeps to, and follows every path from it.
void Walk(const TablePath& path, std::size_t depth) {
    if (supervision::Over(path.state, {false, path.notifierRuns, path.killArmed})) {
        // Over: every run was reaped, the last one's end recorded unless the first exec
        // failed, no notifier is left, and nothing holds the pipe on the supervisor's side.
        EXPECT_EQ(path.reaps, path.runs) << Describe(path);
        EXPECT_EQ(path.runRecords, path.state == State::NotStarted ? 0 : 1) << Describe(path);
        EXPECT_FALSE(path.notifierRuns) << Describe(path);
        EXPECT_TRUE(path.state == State::NotStarted || !path.outputKept) << Describe(path);
    } else if (path.state != State::Ended) {
        // Something always comes that moves a state on, but in the state that is over
        // once what is pending has come to an end.
        bool movesOn = false;
        for (const Event event : kAllEvents) {
            movesOn = movesOn || (event != Event::OutputReady && event != Event::Stop &&
                                  supervision::Transition(path.state, event).next != path.state);
        }
        EXPECT_TRUE(movesOn) << Describe(path);
    }
    if (depth == 0) return;

    for (const Event event : kAllEvents) {
        if (!supervision::Hears(path.state, event)) continue;
        // The system side sends a deadline's event only while that deadline is set.
        if (event == Event::RestartDue && !path.restartArmed) continue;
        if (event == Event::StopTimedOut && !path.killArmed) continue;
        // A Stop lapses only where it set no kill, which the table leaves to the system side.
        if (event == Event::StopLapsed && !path.stopped) continue;
        if ((event == Event::NotifierExit || event == Event::NotifierLate) && !path.notifierRuns) {
            continue;
        }
        TablePath next = path;
        next.events.push_back(event);
        const std::string where = Describe(next);
        const Step step = supervision::Transition(path.state, event);
        next.state = step.next;
        if (event == Event::Stop && path.state != State::Ended) next.stopped = true;
        if (event == Event::StopLapsed) {
            next.stopped = false;
            next.killArmed = false;
        }
        if (event == Event::Executed) next.runExecuted = true;
        // Output is read where it comes, and it moves no state.
        if (event == Event::OutputReady) {
            EXPECT_EQ(step, (Step{{Action::ReadOutput}, path.state})) << where;
        }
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
                    // Only an end reaps the run, and only once.
                    EXPECT_TRUE(event == Event::ServiceExit || event == Event::ExecFailed) << where;
                    EXPECT_FALSE(next.runReaped) << where;
                    next.runReaped = true;
                    ++next.reaps;
                    break;
                case Action::Judge:
                    // Only an end without Stop is judged, once reaped.
                    EXPECT_TRUE(next.runReaped && !next.stopped) << where;
                    break;
                case Action::RecordEnd:
                case Action::RecordStoppedEnd:
                    // The record comes with the end, after its status and, when the run
                    // executed, the output that waited were taken, and says whether a Stop
                    // came before.
                    EXPECT_TRUE(next.runReaped) << where;
                    EXPECT_TRUE(drained || !next.runExecuted || path.state == State::Judging)
                        << where;
                    EXPECT_EQ(action == Action::RecordStoppedEnd, next.stopped) << where;
                    recordedByItself = action == Action::RecordEnd;
                    ++next.runRecords;
                    break;
                case Action::RecordCancelled:
                    // Only a restart announced in an end record is cancelled.
                    EXPECT_TRUE(path.restartArmed && next.runRecords == 1) << where;
                    next.restartArmed = false;
                    break;
                case Action::Tell:
                    // Only an end without Stop is told, once it is recorded.
                    EXPECT_TRUE(recordedByItself) << where;
                    next.notifierRuns = true;
                    break;
                case Action::ArmRestart:
                    EXPECT_EQ(event, Event::WillRestart) << where;
                    next.restartArmed = true;
                    break;
                case Action::Relaunch:
                    // A new run only after the last one was reaped and recorded, and never
                    // once a Stop came.
                    EXPECT_TRUE(path.restartArmed && path.runReaped && path.runRecords == 1)
                        << where;
                    EXPECT_FALSE(next.stopped) << where;
                    EXPECT_TRUE(next.outputKept) << where;
                    next.restartArmed = false;
                    next.runReaped = false;
                    next.runExecuted = false;
                    next.runRecords = 0;
                    ++next.runs;
                    break;
                case Action::ArmKill:
                    EXPECT_EQ(event, Event::Stop) << where;
                    next.killArmed = true;
                    break;
                case Action::KillRest:
                    EXPECT_TRUE(path.killArmed) << where;
                    next.killArmed = false;
                    break;
                case Action::SettleStop:
                    EXPECT_TRUE(next.runReaped && next.stopped) << where;
                    // Whether something is left is the system side's to see; nothing is.
                    next.killArmed = false;
                    break;
                case Action::ReleaseOutput:
                    EXPECT_TRUE(next.outputKept) << where;
                    next.outputKept = false;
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
        EXPECT_LE(next.runRecords, 1) << where;
        EXPECT_TRUE(event != Event::ServiceExit || next.runReaped) << where;
        // The pipe is let go of exactly when the supervision's last run is over.
        EXPECT_EQ(next.outputKept, next.state != State::Ended) << where;
        if (::testing::Test::HasFailure()) return;
        Walk(next, depth - 1);
    }
}

TEST(SuperviseTable, EveryPathKeepsToWhatASupervisionPromises) {
    Walk(TablePath{}, 9);
}

TEST(RestartPlan, DoublesTheDelayResetsAfterALongRunAndGivesUpAfterQuickFailures) {
    using supervision::RestartPlan;
    // Times in seconds.
    struct End {
        bool wanted;
        double ran;
        Event judged;
        std::int64_t delay;  // for WillRestart
        unsigned restarts;
    };
    struct Case {
        const char* name;
        std::vector<End> ends;
    };
    const Case cases[] = {
        {"a crasher: 1, 2, 4, 8, 16 s, then the restarts give up after 5 restarts",
         {{true, 0.005, Event::WillRestart, 1, 1},
          {true, 0.005, Event::WillRestart, 2, 2},
          {true, 0.005, Event::WillRestart, 4, 3},
          {true, 0.005, Event::WillRestart, 8, 4},
          {true, 0.005, Event::WillRestart, 16, 5},
          {true, 9.999, Event::GivesUp, 0, 5}}},
        {"the delay stops growing at 60 s; runs of 10 s or more are no quick failures",
         {{true, 10, Event::WillRestart, 1, 1},
          {true, 10, Event::WillRestart, 2, 2},
          {true, 10, Event::WillRestart, 4, 3},
          {true, 10, Event::WillRestart, 8, 4},
          {true, 10, Event::WillRestart, 16, 5},
          {true, 10, Event::WillRestart, 32, 6},
          {true, 10, Event::WillRestart, 60, 7},
          {true, 59.9, Event::WillRestart, 60, 8}}},
        {"a run of 60 s starts the delays afresh",
         {{true, 0.005, Event::WillRestart, 1, 1},
          {true, 0.005, Event::WillRestart, 2, 2},
          {true, 60, Event::WillRestart, 1, 3},
          {true, 0.005, Event::WillRestart, 2, 4}}},
        {"a run of 10 s breaks the row of quick failures",
         {{true, 0.005, Event::WillRestart, 1, 1},
          {true, 0.005, Event::WillRestart, 2, 2},
          {true, 0.005, Event::WillRestart, 4, 3},
          {true, 0.005, Event::WillRestart, 8, 4},
          {true, 10, Event::WillRestart, 16, 5},
          {true, 0.005, Event::WillRestart, 32, 6},
          {true, 0.005, Event::WillRestart, 60, 7}}},
        {"an end the setting does not restart stays down",
         {{false, 0.005, Event::StaysDown, 0, 0}}},
    };
    // In real seconds, and in seconds of a millisecond, as benchmarks count them.
    for (const std::int64_t secondUs : {RestartPlan::kSecondUs, std::int64_t{1000}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            RestartPlan plan(secondUs);
            for (std::size_t i = 0; i < c.ends.size(); ++i) {
                SCOPED_TRACE("end " + std::to_string(i + 1));
                const End& end = c.ends[i];
                const auto ranUs =
                    static_cast<std::int64_t>(end.ran * static_cast<double>(secondUs));
                EXPECT_EQ(plan.Judge(end.wanted, ranUs), end.judged);
                if (end.judged == Event::WillRestart) {
                    EXPECT_EQ(plan.RestartDelayUs(), end.delay * secondUs);
                }
                EXPECT_EQ(plan.Restarts(), end.restarts);
            }
        }
    }
}

}  // namespace
