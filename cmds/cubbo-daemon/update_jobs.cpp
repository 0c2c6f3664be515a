/*
 * Carries an update from a press to its result. Start claims the path in activities_ and posts the
 * job; run, on a pool thread, feeds progress into the same activities_, ends the activity and then
 * reports to finished_.
 */
#include "cmds/cubbo-daemon/update_jobs.h"

namespace cubbo_daemon {

UpdateJobs::UpdateJobs(AssetActivities& activities, Job job, Finished finished,
                       std::size_t maxRunning)
    : activities_(activities),
      job_(std::move(job)),
      finished_(std::move(finished)),
      pool_(maxRunning) {}

bool UpdateJobs::Start(const std::string& path) {
    // Claimed before posting, so a second press is refused even while the first job is still
    // queued.
    if (!activities_.Begin(path, AssetActivity::Kind::Update)) return false;
    pool_.Post([this, path] { run(path); });
    return true;
}

void UpdateJobs::run(const std::string& path) {
    activities_.SetRunning(path);
    cornice::Result<UpdateOutcome> outcome =
        job_(path, [this, &path](const services::repository::TransferProgress& done) {
            activities_.SetProgress(path, done);
            return true;  // updates are not cancelled
        });
    Ending ending;
    if (outcome) {
        ending.saved = std::move(outcome->saved);
    } else {
        ending.failure = DescribeServerProblem(outcome.error(), kUpdateFailed);
    }
    activities_.End(path, ending.failure);
    if (finished_) finished_(path, ending);
}

}  // namespace cubbo_daemon
