/*
 * Plays a simulated job on a switch as a chain of delayed scheduler tasks. After runJob disables
 * the start position, each task shows one running position and queues its successor, until the
 * last one asks for the outcome and enables start again. The chain ends silently once the
 * scheduler or the switch is gone.
 */
#include "Jobs.hpp"

namespace SimulatedAmp {

namespace {

struct JobRun {
    // Both references are weak because queued tasks own this record; a pending job therefore keeps
    // neither object alive.
    std::weak_ptr<Scheduler> scheduler;
    std::weak_ptr<SwitchActuator> jobSwitch;
    std::chrono::milliseconds step;
    std::function<bool()> succeeds;
    std::function<void()> finish;
};

void advanceJob(const std::shared_ptr<JobRun>& run, std::uint16_t next) {
    auto scheduler = run->scheduler.lock();
    if (!scheduler) return;
    scheduler->PostAfter(run->step, [run, next] {
        auto jobSwitch = run->jobSwitch.lock();
        if (!jobSwitch) return;
        if (next < kJobFailed) {
            jobSwitch->Simulate(next);
            advanceJob(run, static_cast<std::uint16_t>(next + 1));
            return;
        }
        const bool ok = run->succeeds();
        if (ok) run->finish();
        jobSwitch->SetPositionEnabled(kJobStart, true);
        jobSwitch->Simulate(ok ? kJobIdle : kJobFailed);
    });
}

}  // namespace

std::vector<std::string> jobPositionNames() {
    return {"Idle", "Start", "Preparing", "Measuring", "Evaluating", "Failed"};
}

void runJob(const std::shared_ptr<Scheduler>& scheduler, std::weak_ptr<SwitchActuator> jobSwitch,
            std::chrono::milliseconds step, std::function<bool()> succeeds,
            std::function<void()> finish) {
    if (auto locked = jobSwitch.lock()) locked->SetPositionEnabled(kJobStart, false);
    auto run = std::make_shared<JobRun>(
        JobRun{scheduler, std::move(jobSwitch), step, std::move(succeeds), std::move(finish)});
    // Starts at 2 because position 1 is already showing. With a step of 100 ms, positions 2, 3 and
    // 4 appear after 100, 200 and 300 ms and the outcome after 400 ms.
    advanceJob(run, 2);
}

}  // namespace SimulatedAmp
