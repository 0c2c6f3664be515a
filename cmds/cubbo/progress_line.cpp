#include "cmds/cubbo/progress_line.h"

#include <unistd.h>

#include <cstdio>

namespace cubbo_cli {

namespace {

std::string humanBytes(std::uint64_t bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    return text;
}

}  // namespace

ProgressLine::ProgressLine(bool quiet) : enabled_(!quiet && ::isatty(STDERR_FILENO) == 1) {}

services::repository::ProgressFunc ProgressLine::Func() {
    if (!enabled_) return {};
    return [this](const services::repository::TransferProgress& counts) {
        std::string line = std::to_string(counts.filesDone);
        if (counts.filesTotal > 0) line += "/" + std::to_string(counts.filesTotal);
        line += " files, " + humanBytes(counts.bytesDone);
        if (counts.bytesTotal > 0) line += " of " + humanBytes(counts.bytesTotal);
        if (line == last_) return true;
        last_ = line;
        std::fprintf(stderr, "\r\033[K%s", line.c_str());
        std::fflush(stderr);
        drawn_ = true;
        return true;
    };
}

void ProgressLine::Finish() {
    if (!drawn_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace cubbo_cli
