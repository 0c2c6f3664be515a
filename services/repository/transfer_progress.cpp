/*
 * Adds finished work to one running set of counts and hands that set to the callback, whose
 * refusal comes back as an error result.
 */
#include "services/repository/transfer_progress.h"

namespace services::repository {

cornice::Error CancelledError() {
    return cornice::Error("cancelled", kErrCancelled);
}

// Does not report, so new totals reach the callback only with the next report.
void ProgressCounter::AddToTotal(std::uint64_t files, std::uint64_t bytes) {
    counts_.filesTotal += files;
    counts_.bytesTotal += bytes;
}

cornice::Result<void> ProgressCounter::AddBytes(std::uint64_t n) {
    counts_.bytesDone += n;
    return report();
}

cornice::Result<void> ProgressCounter::FinishFile() {
    counts_.filesDone++;
    return report();
}

cornice::Result<void> ProgressCounter::AddDone(std::uint64_t files, std::uint64_t bytes) {
    counts_.filesDone += files;
    counts_.bytesDone += bytes;
    return report();
}

cornice::Result<void> ProgressCounter::Poll() {
    return report();
}

cornice::Result<void> ProgressCounter::report() {
    // Emptiness is tested first because calling an empty std::function throws. Counts added before
    // a refusal stay added.
    if (report_ && !report_(counts_)) return CancelledError();
    return cornice::Ok();
}

}  // namespace services::repository
