#include "services/repository/transfer_progress.h"

#include <sys/stat.h>

namespace services::repository {

void ProgressCounter::FileDone(const std::string& path) {
    if (!func_) return;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) done_.bytesDone += static_cast<std::int64_t>(st.st_size);
    done_.filesDone++;
    func_(done_);
}

}  // namespace services::repository
