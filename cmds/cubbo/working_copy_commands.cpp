// The working-copy commands of the `cubbo` tool: clone, status, update, commit, restore and
// artifacts. Each opens the working copy afresh, talks to the server the working copy names
// (or the default one), prints its result on standard output and its error on standard error.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmds/cubbo/commands.h"
#include "services/appconfig/token_file.h"
#include "services/cubbo/cubbo_service.h"
#include "services/cubbo/server_url.h"
#include "services/repository/artifacts.h"
#include "services/repository/clone.h"
#include "services/repository/commit.h"
#include "services/repository/index_diff.h"
#include "services/repository/paths.h"
#include "services/repository/rebase.h"
#include "services/repository/repo.h"
#include "services/repository/restore.h"
#include "services/repository/status.h"

namespace cubbo_cli {

namespace repository = services::repository;
using cornice::Error;
using cornice::Result;

namespace {

// A service for baseURL, authorised by the stored token when there is one.
Result<std::shared_ptr<services::cubbo::CubboService>> openService(const std::string& baseURL) {
    services::cubbo::GraphQLOptions options;
    options.BaseURL = baseURL;
    // A token that cannot be read is not an error here: the service is then created without one,
    // and the failure is not reported.
    if (auto token = services::appconfig::ReadTokenFromConfig()) {
        options.Token = std::move(*token);
    }
    return services::cubbo::NewCubboService(std::move(options));
}

// The server of an existing working copy: the one it stored, else --server, else the default.
std::string serverOf(const repository::Repo& repo, const GlobalOptions& global) {
    if (!repo.ServerURL.empty()) return repo.ServerURL;
    return services::cubbo::ServerBaseURL(global.server);
}

// An empty dir, which is what the commands pass when -C is not given, stands for the current
// folder. The path is made absolute before the repository is opened.
Result<repository::Repo> openWorkingCopy(const std::string& dir) {
    auto abs = repository::AbsPath(dir.empty() ? "." : dir);
    if (!abs) return abs.error();
    return repository::OpenRepo(*abs);
}

// Divides by 1024 until the value is below 1024 or the last unit is reached: 1023 gives "1023 B",
// 1536 gives "1.5 KiB". Beyond TiB the number just grows, so unit never leaves the array.
std::string humanBytes(std::uint64_t bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    // The largest 64-bit count comes out as "16777216.0 TiB", which fits with room to spare.
    char text[32];
    // Plain bytes are whole numbers and get no decimal; the larger units get one.
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    return text;
}

// Draws "files, bytes" on one line of standard error while a transfer runs, only when standard
// error is a terminal; Finish() clears the line.
class ProgressLine {
  public:
    // The terminal check is made once, and its answer holds for the life of the object.
    ProgressLine() : enabled_(::isatty(STDERR_FILENO) == 1) {}
    // Clears a line still on screen when the object goes out of scope. After an explicit Finish()
    // this does nothing, because drawn_ is already false.
    ~ProgressLine() { Finish(); }

    // The returned function keeps a pointer to this object, so the object must outlive the
    // transfer that calls it. Off a terminal the result is an empty function, which must be tested
    // before it is called.
    repository::ProgressFunc Func() {
        if (!enabled_) return {};
        return [this](const repository::TransferProgress& counts) {
            std::string line = std::to_string(counts.filesDone);
            // A total of zero is left out of the text. With totals the line reads like "3/10
            // files, 1.5 KiB of 4.0 KiB", without them "3 files, 1.5 KiB".
            if (counts.filesTotal > 0) line += "/" + std::to_string(counts.filesTotal);
            line += " files, " + humanBytes(counts.bytesDone);
            if (counts.bytesTotal > 0) line += " of " + humanBytes(counts.bytesTotal);
            // Sizes are rounded for display, so many successive counts give the same text;
            // skipping those avoids needless redraws.
            if (line == last_) return true;
            last_ = line;
            // The carriage return goes back to the start of the line and the escape sequence
            // erases to its end, so a shorter text leaves no remains of a longer one. No newline
            // is written, hence the flush.
            std::fprintf(stderr, "\r\033[K%s", line.c_str());
            std::fflush(stderr);
            drawn_ = true;
            return true;
        };
    }
    void Finish() {
        if (!drawn_) return;
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        drawn_ = false;
    }

  private:
    bool enabled_;
    // True while progress text stands on the terminal line, which tells Finish() whether there is
    // anything to erase.
    bool drawn_ = false;
    // The text drawn last, compared with the next one to skip equal redraws.
    std::string last_;
};

// Returns the exit status along with printing, so that a command can end with "return fail(...)".
int fail(const Error& error) {
    std::cerr << error.message() << "\n";
    return 1;
}

// Without a DIR the title itself serves as the folder name, resolved against the current folder.
// There is no working copy yet to name a server, so the address comes from the global options.
int runClone(const GlobalOptions& global, const std::string& title, const std::string& dir) {
    auto target = repository::AbsPath(dir.empty() ? title : dir);
    if (!target) return fail(target.error());
    auto service = openService(services::cubbo::ServerBaseURL(global.server));
    if (!service) return fail(service.error());
    ProgressLine progress;
    auto repo =
        repository::Clone(*target, **service, repository::FromAssetTitle(title), progress.Func());
    // The progress line is cleared before any error is printed; otherwise the message would start
    // behind the progress text. The other commands that transfer data keep the same order.
    progress.Finish();
    if (!repo) return fail(repo.error());
    return 0;
}

// Opens no service, so the comparison needs neither a server address nor a token. Local changes do
// not alter the exit status: it is 0 whenever the comparison itself succeeds.
int runStatus(const std::string& dir, bool json) {
    auto repo = openWorkingCopy(dir);
    if (!repo) return fail(repo.error());
    auto diff = repository::Status(*repo);
    if (!diff) return fail(diff.error());

    // Both objects are created up front, so "files" and "deps" appear as {} even when they have no
    // entries. Unlike the text form below, this one includes untouched entries.
    if (json) {
        // Every entry, in the JSON form of its status.
        nlohmann::ordered_json out = {{"files", nlohmann::ordered_json::object()},
                                      {"deps", nlohmann::ordered_json::object()}};
        for (const auto& [key, status] : diff->FilesStatus) {
            out["files"][key] = repository::DiffStatusText(status);
        }
        for (const auto& [name, status] : diff->DepsStatus) {
            out["deps"][name] = repository::DiffStatusText(status);
        }
        std::cout << out.dump() << "\n";
        return 0;
    }
    for (const auto& [key, status] : diff->FilesStatus) {
        if (status != repository::StatusUntouched) {
            std::cout << repository::DiffStatusText(status) << " " << key << "\n";
        }
    }
    for (const auto& [name, status] : diff->DepsStatus) {
        if (status != repository::StatusUntouched) {
            std::cout << repository::DiffStatusText(status) << " dependency " << name << "\n";
        }
    }
    return 0;
}

// Opens the working copy first, because its stored address decides which server is asked.
// Conflicts do not count as a failure: they are listed and the status is 0, while an error from
// the rebase gives 1.
int runUpdate(const GlobalOptions& global, const std::string& dir, bool soft) {
    auto repo = openWorkingCopy(dir);
    if (!repo) return fail(repo.error());
    auto service = openService(serverOf(*repo, global));
    if (!service) return fail(service.error());
    ProgressLine progress;
    auto conflicts = repository::Rebase(
        *repo, **service, soft ? repository::SoftSwitch : repository::HardSwitch, progress.Func());
    progress.Finish();
    if (!conflicts) return fail(conflicts.error());
    // Sorted copies make the listing independent of the order in which the rebase reports the
    // conflicts.
    std::vector<std::string> both = conflicts->BothModified;
    std::vector<std::string> removed = conflicts->RemovedByRemote;
    std::sort(both.begin(), both.end());
    std::sort(removed.begin(), removed.end());
    for (const auto& key : both) std::cout << "both modified: " << key << "\n";
    for (const auto& key : removed) std::cout << "removed by remote: " << key << "\n";
    return 0;
}

// On success, standard output holds just the new revision and a newline, so a script can capture
// it; progress and errors go to standard error.
int runCommit(const GlobalOptions& global, const std::string& dir, const std::string& message) {
    auto repo = openWorkingCopy(dir);
    if (!repo) return fail(repo.error());
    auto service = openService(serverOf(*repo, global));
    if (!service) return fail(service.error());
    ProgressLine progress;
    auto revision = repository::CommitWorkingCopy(*repo, **service, message, progress.Func());
    progress.Finish();
    if (!revision) return fail(revision.error());
    std::cout << *revision << "\n";
    return 0;
}

// Restores the files one by one in the order given and stops at the first failure. Files restored
// before that stay restored, and the later ones are not tried.
int runRestore(const std::string& dir, const std::vector<std::string>& paths) {
    auto repo = openWorkingCopy(dir);
    if (!repo) return fail(repo.error());
    for (const std::string& path : paths) {
        // With -C, relative paths name files of that working copy.
        const std::string filePath = dir.empty() || repository::IsAbsPath(path)
                                         ? path
                                         : repository::JoinPath({repo->RootDir, path});
        // With -C /w, the path a.txt arrives here as /w/a.txt. Without -C, or when it is absolute,
        // it arrives as typed.
        if (auto restored = repository::Restore(*repo, filePath); !restored)
            return fail(restored.error());
    }
    return 0;
}

// Paths are printed after the whole fetch has succeeded, one per line in the order returned, so a
// failed fetch lists nothing on standard output.
int runArtifacts(const GlobalOptions& global, const std::string& dir) {
    auto repo = openWorkingCopy(dir);
    if (!repo) return fail(repo.error());
    auto service = openService(serverOf(*repo, global));
    if (!service) return fail(service.error());
    ProgressLine progress;
    auto fetched = repository::FetchArtifacts(*repo, **service, progress.Func());
    progress.Finish();
    if (!fetched) return fail(fetched.error());
    for (const auto& path : *fetched) std::cout << path << "\n";
    return 0;
}

}  // namespace

// Registers the subcommands; nothing runs until CLI11 parses the command line and calls the
// callback of the chosen one. The callbacks hold references to global and exitStatus, so both must
// outlive the parsing. A callback returns nothing, which is why the result goes out through
// exitStatus.
void AddWorkingCopyCommands(CLI::App& app, const GlobalOptions& global, int& exitStatus) {
    struct Options {
        std::string title, dir, message;
        bool json = false, soft = false;
        std::vector<std::string> paths;
    };
    // Shared ownership keeps the options alive after this function returns, since the callbacks
    // run later and each holds a copy of the pointer. The subcommands share one set of fields:
    // clone's DIR and the -C of the others both fill dir.
    auto opts = std::make_shared<Options>();

    CLI::App* clone =
        app.add_subcommand("clone", "Clone an asset by its title into a new working copy");
    clone->add_option("TITLE", opts->title, "the asset's title")->required();
    clone->add_option("DIR", opts->dir, "folder to create (default ./TITLE)");
    // The global options are captured by reference and read when the callback runs, so values
    // parsed after this registration are seen.
    clone->callback(
        [&global, &exitStatus, opts] { exitStatus = runClone(global, opts->title, opts->dir); });

    CLI::App* status = app.add_subcommand("status", "Show the local changes of a working copy");
    status->add_option("-C", opts->dir, "the working copy (default: the current folder)");
    status->add_flag("--json", opts->json, "every entry as JSON");
    // Takes no global options, since runStatus contacts no server; restore below does without them
    // for the same reason.
    status->callback([&exitStatus, opts] { exitStatus = runStatus(opts->dir, opts->json); });

    CLI::App* update =
        app.add_subcommand("update", "Bring a working copy to the asset's latest revision");
    update->add_option("-C", opts->dir, "the working copy (default: the current folder)");
    update->add_flag("--soft", opts->soft, "keep local files that conflict");
    update->callback(
        [&global, &exitStatus, opts] { exitStatus = runUpdate(global, opts->dir, opts->soft); });

    CLI::App* commit = app.add_subcommand("commit", "Send the working tree as a new revision");
    commit->add_option("-C", opts->dir, "the working copy (default: the current folder)");
    // A required option: CLI11 rejects the command line without it, so runCommit is not reached
    // when -m is missing.
    commit->add_option("-m", opts->message, "the revision message")->required();
    commit->callback(
        [&global, &exitStatus, opts] { exitStatus = runCommit(global, opts->dir, opts->message); });

    CLI::App* restore =
        app.add_subcommand("restore", "Put back the base revision's content of files");
    restore->add_option("-C", opts->dir, "the working copy (default: the current folder)");
    // Bound to a vector, so one command can name several files; being required, it needs at least
    // one.
    restore->add_option("PATH", opts->paths, "files to restore")->required();
    restore->callback([&exitStatus, opts] { exitStatus = runRestore(opts->dir, opts->paths); });

    CLI::App* artifacts =
        app.add_subcommand("artifacts", "Fetch the build artifacts of the base revision");
    artifacts->add_option("-C", opts->dir, "the working copy (default: the current folder)");
    artifacts->callback(
        [&global, &exitStatus, opts] { exitStatus = runArtifacts(global, opts->dir); });
}

}  // namespace cubbo_cli
