// `cubbo status` against standard tools on the same tree, in one run:
//   unchanged tree (stat cache in place)  vs  git status          goal: at most 1.5 times its time
//   cold (no stat cache)                  vs  openssl dgst -sha256 over the files
//                                                                  goal: at least 1.6 times its
//                                                                  throughput
//
//   working_copy_status_bench CUBBO [FILES [TOTAL_MIB [ROUNDS]]]   (default 2000 files, 1024 MiB,
//   5)
//
// CUBBO is the built tool (build/cmds/cubbo/cubbo). The tree is a working copy whose base is the
// tree itself (nothing to report); git keeps its repository outside the tree (--git-dir) and
// ignores the metadata folder, so both look at exactly the same files. Everything is read from
// the page cache; each figure is the best of ROUNDS, alternating the two tools.

#include <cstdio>

#include "bench/working_copy/bench_support.h"
#include "services/repository/file_utils.h"
#include "services/repository/folders.h"
#include "services/repository/status.h"
#include "services/repository/working_copy_index.h"

using namespace bench;

int main(int argc, char** argv) {
    if (argc < 2) Die("usage: working_copy_status_bench CUBBO [FILES [TOTAL_MIB [ROUNDS]]]");
    const std::string cubbo = fs::absolute(argv[1]).string();
    const int files = argc > 2 ? std::atoi(argv[2]) : 2000;
    const std::int64_t totalMiB = argc > 3 ? std::atoll(argv[3]) : 1024;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;

    char tmpl[] = "/tmp/status-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) Die("mkdtemp failed");
    const fs::path work = tmpl;
    const fs::path root = work / "tree";
    const std::vector<fs::path> paths = WriteFiles(root, files, totalMiB << 20);

    // The working copy: its base is what is on disk.
    auto repo = services::repository::newRepo(root.string());
    if (!services::repository::makeDirs(repo.contentDir())) Die("no metadata folder");
    auto index =
        services::repository::workingCopyIndexWith(repo, services::repository::getFileHash, 0);
    if (!index) Die(index.error().message());
    repo.BaseIndex = *index;
    if (!repo.writeRepoData()) Die("cannot write repo_data");

    const std::string gitDir = (work / "git").string();
    const std::vector<std::string> git = {"git", "--git-dir=" + gitDir, "--work-tree=.", "status"};
    TimeProcess({"git", "init", "-q", "--bare", gitDir}, work);
    {
        std::ofstream exclude(fs::path(gitDir) / "info" / "exclude");
        exclude << ".cubbo-cli/\n";
    }
    TimeProcess({"git", "--git-dir=" + gitDir, "--work-tree=.", "add", "-A"}, root);
    TimeProcess({"git", "--git-dir=" + gitDir, "--work-tree=.", "-c", "user.name=b", "-c",
                 "user.email=b@b", "commit", "-q", "-m", "tree"},
                root);

    const fs::path list = work / "files.list";
    {
        std::ofstream out(list);
        for (const auto& p : paths) out << p.string() << "\n";
    }
    const std::vector<std::string> openssl = {"xargs",   "-a",   list.string(),
                                              "openssl", "dgst", "-sha256"};
    const std::vector<std::string> status = {cubbo, "status"};
    const fs::path cache = root / ".cubbo-cli" / "stat_cache";

    TimeProcess(openssl, work);  // everything into the page cache
    TimeProcess(status, root);   // the stat cache in place
    TimeProcess(git, root);      // git's index refreshed

    Best warm = Alternate(
        rounds, [&] { return TimeProcess(status, root); }, [&] { return TimeProcess(git, root); });
    Best cold = Alternate(
        rounds,
        [&] {
            fs::remove(cache);
            return TimeProcess(status, root);
        },
        [&] { return TimeProcess(openssl, work); });

    // The same work inside this process, without starting a program: what the process start
    // adds on top.
    double inProcess = 1e9;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        if (!services::repository::Status(repo)) Die("status failed");
        inProcess = std::min(inProcess, Seconds(start));
    }
    double start = 1e9;
    for (int i = 0; i < rounds; ++i)
        start = std::min(start, TimeProcess({cubbo, "--version"}, root));

    const double mib = static_cast<double>(totalMiB);
    std::printf("tree: %d files, %.0f MiB; load average %s\n", files, mib, LoadAverage().c_str());
    std::printf(
        "unchanged tree: cubbo status %.4f s, git status %.4f s, ratio %.2f (goal <= 1.5)\n",
        warm.ours, warm.theirs, warm.ours / warm.theirs);
    std::printf("  of which: Status() in this process %.4f s; cubbo --version %.4f s\n", inProcess,
                start);
    std::printf(
        "cold:  cubbo status %.3f s (%.0f MiB/s), openssl dgst %.3f s (%.0f MiB/s), "
        "throughput ratio %.2f (goal >= 1.6)\n",
        cold.ours, mib / cold.ours, cold.theirs, mib / cold.theirs, cold.theirs / cold.ours);
    fs::remove_all(work);
    return 0;
}
