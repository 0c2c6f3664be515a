// The operations of the fault tests, each run in a process of its own so that a test can
// limit its file sizes or kill it part-way:
//
//   fault_child clone DIR SERVER_URL TITLE
//   fault_child rebase DIR SERVER_URL [STOP_AT_FILES]
//   fault_child commit DIR SERVER_URL MESSAGE
//   fault_child write-token ACCESS_TOKEN_BYTES
//
// The token comes from the token file under $HOME. Prints "ok" or "error: <text>" and exits
// with 0 or 1. With STOP_AT_FILES, the rebase prints "stopped" once that many files have been
// transferred and then waits, inside the transfer, to be killed.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "services/appconfig/token_file.h"
#include "services/cubbo/cubbo_service.h"
#include "services/repository/clone.h"
#include "services/repository/commit.h"
#include "services/repository/rebase.h"

namespace {

namespace repository = services::repository;

int Report(const cornice::Error& error) {
    std::printf("error: %s\n", error.message().c_str());
    return 1;
}

int ReportOk() {
    std::printf("ok\n");
    return 0;
}

cornice::Result<std::shared_ptr<services::cubbo::CubboService>> Service(const std::string& url) {
    auto token = services::appconfig::ReadTokenFromConfig();
    if (!token) return token.error();
    services::cubbo::GraphQLOptions options;
    options.BaseURL = url;
    options.Token = *token;
    return services::cubbo::NewCubboService(options);
}

int Run(int argc, char** argv) {
    const std::string op = argc > 1 ? argv[1] : "";
    if (op == "write-token" && argc == 3) {
        cornice::idam::Token token;
        token.Type = "token";
        token.AccessToken = std::string(std::strtoul(argv[2], nullptr, 10), 'a');
        auto written = services::appconfig::WriteTokenToConfig(token);
        return written ? ReportOk() : Report(written.error());
    }
    if (argc < 4) return 2;
    const std::string dir = argv[2];
    auto service = Service(argv[3]);
    if (!service) return Report(service.error());

    if (op == "clone" && argc == 5) {
        auto repo = repository::Clone(dir, **service, repository::FromAssetTitle(argv[4]));
        return repo ? ReportOk() : Report(repo.error());
    }
    if (op == "commit" && argc == 5) {
        auto repo = repository::OpenRepo(dir);
        if (!repo) return Report(repo.error());
        auto revision = repository::CommitWorkingCopy(*repo, **service, argv[4]);
        return revision ? ReportOk() : Report(revision.error());
    }
    if (op == "rebase" && (argc == 4 || argc == 5)) {
        const long stopAt = argc == 5 ? std::strtol(argv[4], nullptr, 10) : -1;
        auto repo = repository::OpenRepo(dir);
        if (!repo) return Report(repo.error());
        repository::ProgressFunc progress;
        if (stopAt >= 0) {
            progress = [stopAt](const repository::TransferProgress& counts) {
                if (counts.filesDone < static_cast<std::uint64_t>(stopAt)) return true;
                std::printf("stopped\n");
                std::fflush(stdout);
                for (;;) pause();
            };
        }
        auto conflicts = repository::Rebase(*repo, **service, repository::HardSwitch, progress);
        return conflicts ? ReportOk() : Report(conflicts.error());
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int status = Run(argc, argv);
    if (status == 2) std::fprintf(stderr, "usage: see fault_child.cpp\n");
    std::fflush(stdout);
    return status;
}
