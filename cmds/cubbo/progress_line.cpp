/*
 * Turns the counts a transfer reports into one status line on standard error. The callback from
 * Func() stores the latest counts, redraws at a limited rate and returns false to stop the
 * transfer. It captures this, so the ProgressLine must outlive the transfer and stay where it is.
 * Finish() then writes the summary or erases the line, and the destructor finishes as a failure if
 * that has not happened yet. drawn_ tells them whether an unfinished line is still on the screen.
 */
#include "cmds/cubbo/progress_line.h"

#include "cmds/cubbo/interrupt.h"

#include <cstdio>

#include "cornice/platform/console.h"

namespace cubbo_cli {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// For 10 of 22 this gives 1000 / 22 = 45. A total of 0 gives 0% instead of dividing by zero, and a
// count beyond its total stays at 100%.
std::string percentOf(std::uint64_t done, std::uint64_t total) {
    // Whole percents, rounded down: 100% only once everything is done.
    const std::uint64_t percent = total == 0 ? 0 : (done >= total ? 100 : done * 100 / total);
    return std::to_string(percent) + "%";
}

}  // namespace

std::string HumanBytes(double bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // 1536 becomes 1.5 with unit 1, "1.5 KiB". The limit of 4 is the last index of units, so
    // larger counts stay in TiB.
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

ProgressLine::ProgressLine(std::string label, bool quiet)
    : label_(std::move(label)),
      quiet_(quiet),
      terminal_(cornice::platform::StandardErrorIsTerminal()),
      start_(Clock::now()) {}

ProgressLine::~ProgressLine() {
    if (!finished_) Finish(false);
}

services::repository::ProgressFunc ProgressLine::Func() {
    return [this](const services::repository::TransferProgress& counts) {
        counts_ = counts;
        const auto now = Clock::now();
        // The first report draws at once, as lastDraw_ holds no real time yet. Counts are stored
        // above even when no redraw is due, so the summary uses the last ones.
        if (terminal_ && !quiet_ && (!drawn_ || now - lastDraw_ >= kRedrawInterval)) {
            lastDraw_ = now;
            draw(describe(false), false);
        }
        return !Interrupted();
    };
}

void ProgressLine::Finish(bool succeeded) {
    finished_ = true;
    if (quiet_) return;
    const bool transferred = counts_.filesTotal > 0 || counts_.bytesDone > 0;
    if (succeeded && transferred) {
        draw(describe(true) + ", done.", true);
    } else if (drawn_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
}

std::string ProgressLine::describe(bool final) const {
    std::string text = label_ + ": ";
    if (counts_.bytesTotal > 0) {
        text += percentOf(counts_.bytesDone, counts_.bytesTotal) + " ";
    } else if (counts_.filesTotal > 0) {
        text += percentOf(counts_.filesDone, counts_.filesTotal) + " ";
    }
    text += "(" + std::to_string(counts_.filesDone);
    if (counts_.filesTotal > 0) text += "/" + std::to_string(counts_.filesTotal);
    text += " files), " + HumanBytes(static_cast<double>(counts_.bytesDone));
    if (counts_.bytesTotal > 0)
        text += " of " + HumanBytes(static_cast<double>(counts_.bytesTotal));
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    // A rate needs some time to mean anything; the summary always has one.
    if ((final || seconds >= 0.5) && seconds > 0) {
        text += " | " + HumanBytes(static_cast<double>(counts_.bytesDone) / seconds) + "/s";
    }
    return text;
}

void ProgressLine::draw(const std::string& text, bool final) {
    if (terminal_) std::fputs("\r\033[K", stderr);
    std::fputs(text.c_str(), stderr);
    if (final) std::fputc('\n', stderr);
    std::fflush(stderr);
    drawn_ = !final;
}

}  // namespace cubbo_cli
