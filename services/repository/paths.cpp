/*
 * Works on paths as text: apart from AbsPath, which asks for the current folder, nothing here
 * consults the system, so links are not resolved. CleanPath gives the normal form the rest builds
 * on: JoinPath cleans what it has joined, and RelPath cleans both paths before comparing them
 * element by element. IsStrictlyInside reads its answer off the start of RelPath's result, and
 * JoinInside applies that test to a joined name.
 */
#include "services/repository/paths.h"

#include <filesystem>
#include <system_error>

#include "cornice/core/quoting.h"
#include "cornice/platform/utf8_path.h"

namespace services::repository {

using cornice::Error;
using cornice::Result;

namespace {

// Element names compare exactly on POSIX and without regard to case on Windows.
bool SameElement(std::string_view a, std::string_view b) {
#ifdef _WIN32
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds ASCII letters only; the bytes of other UTF-8 characters must match exactly.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
#else
    return a == b;
#endif
}

}  // namespace

bool IsPathSeparator(char c) {
#ifdef _WIN32
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

std::size_t VolumeNameLength(std::string_view path) {
#ifdef _WIN32
    if (path.size() >= 2 && path[1] == ':') {
        char c = path[0];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return 2;
    }
    // UNC: \\host\share
    if (path.size() >= 5 && IsPathSeparator(path[0]) && IsPathSeparator(path[1]) &&
        !IsPathSeparator(path[2]) && path[2] != '.') {
        // path[2] is already known to belong to the host, so the scan starts after it. In
        // \\host\share\x the host ends at 6 and the share at 12, which is returned; a host without
        // a share gives 0.
        std::size_t n = 3;
        while (n < path.size() && !IsPathSeparator(path[n])) ++n;
        if (n + 1 < path.size()) {
            ++n;
            if (IsPathSeparator(path[n])) return 0;
            while (n < path.size() && !IsPathSeparator(path[n])) ++n;
            return n;
        }
    }
    return 0;
#else
    (void)path;
    return 0;
#endif
}

std::string CleanPath(std::string_view original) {
    const std::size_t volLen = VolumeNameLength(original);
    const std::string_view volume = original.substr(0, volLen);
    const std::string_view path = original.substr(volLen);
    if (path.empty()) {
        // The ':' tells a drive from a share: "C:" becomes "C:.", while a share stays as it is.
        if (volLen > 1 && original[1] != ':') return std::string(original);  // a UNC share
        return std::string(original) + ".";
    }
    const bool rooted = IsPathSeparator(path[0]);
    const std::size_t n = path.size();

    std::string out;
    out.reserve(n + 1);
    std::size_t r = 0;
    std::size_t dotdot = 0;  // out.size() below which ".." cannot go back
    if (rooted) {
        out += kSeparator;
        r = 1;
        dotdot = 1;
    }
    // Each pass takes one separator, one ".", one ".." or one whole name. In "a/../../b" the first
    // ".." removes "a", the second finds nothing to remove and is written out, and the result is
    // "../b".
    while (r < n) {
        if (IsPathSeparator(path[r])) {
            ++r;
        } else if (path[r] == '.' && (r + 1 == n || IsPathSeparator(path[r + 1]))) {
            ++r;
        } else if (path[r] == '.' && path[r + 1] == '.' &&
                   (r + 2 == n || IsPathSeparator(path[r + 2]))) {
            // The test above may read path[r + 1] because a "." at the very end was taken by the
            // branch before it.
            r += 2;
            if (out.size() > dotdot) {
                // Back up to the previous separator.
                std::size_t w = out.size() - 1;
                while (w > dotdot && !IsPathSeparator(out[w])) --w;
                out.resize(w);
            } else if (!rooted) {
                if (!out.empty()) out += kSeparator;
                out += "..";
                // Raises the floor, so that a later ".." cannot remove this one: "../.." stays
                // whole. A rooted path never gets here; its surplus ".." is dropped, and "/../a"
                // gives "/a".
                dotdot = out.size();
            }
        } else {
            if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += kSeparator;
            while (r < n && !IsPathSeparator(path[r])) out += path[r++];
        }
    }
    if (out.empty()) out = ".";
    return std::string(volume) + out;
}

std::string JoinPath(std::initializer_list<std::string_view> elements) {
    std::string joined;
    bool any = false;
    for (std::string_view e : elements) {
        // Skipped before a separator is added, so an empty first element does not root the result:
        // "" and "a" give "a", not "/a".
        if (e.empty()) continue;
        if (any) joined += kSeparator;
        joined += e;
        any = true;
    }
    if (!any) return "";
    return CleanPath(joined);
}

bool IsAbsPath(std::string_view path) {
#ifdef _WIN32
    const std::size_t volLen = VolumeNameLength(path);
    if (volLen > 2) return true;  // UNC
    path = path.substr(volLen);
    // A drive alone is not enough: C:\x is absolute, but C:x depends on the drive's current folder
    // and \x names no drive.
    return volLen == 2 && !path.empty() && IsPathSeparator(path[0]);
#else
    return !path.empty() && path[0] == '/';
#endif
}

Result<std::string> AbsPath(std::string_view path) {
    if (IsAbsPath(path)) return CleanPath(path);
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return Error("getwd: " + ec.message());
    return JoinPath({cornice::platform::PathToUTF8(cwd), path});
}

Result<std::string> RelPath(std::string_view basePath, std::string_view targetPath) {
    const std::string baseClean = CleanPath(basePath);
    const std::string targClean = CleanPath(targetPath);
    if (SameElement(baseClean, targClean)) return std::string(".");
    auto cannot = [&] {
        return Error("Rel: can't make " + std::string(targetPath) + " relative to " +
                     std::string(basePath));
    };

    const std::size_t baseVolLen = VolumeNameLength(baseClean);
    const std::size_t targVolLen = VolumeNameLength(targClean);
    std::string_view base = std::string_view(baseClean).substr(baseVolLen);
    std::string_view targ = std::string_view(targClean).substr(targVolLen);
    // "." stands for no element at all; left in, it would count as one to climb out of, and "a"
    // relative to "." would become "../a".
    if (base == ".") base = "";
    const bool baseRooted = !base.empty() && IsPathSeparator(base[0]);
    const bool targRooted = !targ.empty() && IsPathSeparator(targ[0]);
    if (baseRooted != targRooted ||
        !SameElement(std::string_view(baseClean).substr(0, baseVolLen),
                     std::string_view(targClean).substr(0, targVolLen))) {
        return cannot();
    }

    // Skip the elements both have in common.
    const std::size_t bl = base.size();
    const std::size_t tl = targ.size();
    std::size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
    // b0 and t0 stop at the first element that differs; equal paths have returned already, so
    // there is one. For base "/a/b/c" and target "/a/d" both stop at 3: "b/c" is left to climb out
    // of and "d" to enter, which gives "../../d".
    for (;;) {
        while (bi < bl && !IsPathSeparator(base[bi])) ++bi;
        while (ti < tl && !IsPathSeparator(targ[ti])) ++ti;
        if (!SameElement(targ.substr(t0, ti - t0), base.substr(b0, bi - b0))) break;
        if (bi < bl) ++bi;
        if (ti < tl) ++ti;
        b0 = bi;
        t0 = ti;
    }
    // The name of the folder that ".." climbed out of is unknown, so there is no way back down
    // into it. Testing the first remaining element is enough, as a cleaned path has ".." only at
    // its front.
    if (base.substr(b0, bi - b0) == "..") return cannot();
    if (b0 != bl) {
        // Go up once for every remaining element of base, then down into the rest of targ.
        std::string out = "..";
        for (std::size_t i = b0; i < bl; ++i) {
            if (IsPathSeparator(base[i])) {
                out += kSeparator;
                out += "..";
            }
        }
        if (t0 != tl) {
            out += kSeparator;
            out += targ.substr(t0);
        }
        return out;
    }
    return std::string(targ.substr(t0));
}

std::string BaseName(std::string_view path) {
    if (path.empty()) return ".";
    while (!path.empty() && IsPathSeparator(path.back())) path.remove_suffix(1);
    // Done after the trailing separators are gone, so that "C:\" leaves nothing and gives the
    // separator, like any other root.
    path = path.substr(VolumeNameLength(path));
    std::size_t i = path.size();
    while (i > 0 && !IsPathSeparator(path[i - 1])) --i;
    path = path.substr(i);
    if (path.empty()) return std::string(1, kSeparator);
    return std::string(path);
}

std::string DirName(std::string_view path) {
    const std::size_t volLen = VolumeNameLength(path);
    std::size_t i = path.size();
    while (i > volLen && !IsPathSeparator(path[i - 1])) --i;
    // The part kept ends in its separator, which CleanPath drops except at the root: "/a" gives
    // "/" and "a" gives ".". A trailing separator counts here, unlike in BaseName: "a/b/" gives
    // "a/b".
    std::string dir = CleanPath(path.substr(volLen, i - volLen));
    if (dir == "." && volLen > 2) return std::string(path.substr(0, volLen));  // UNC share
    return std::string(path.substr(0, volLen)) + dir;
}

bool IsStrictlyInside(std::string_view folder, std::string_view path) {
    Result<std::string> rel = RelPath(folder, path);
    if (!rel) return false;
    const std::string& r = *rel;
    if (r == "." || r == "..") return false;
    // The third character decides: "../x" is outside, while "..x" is an ordinary name inside.
    if (r.size() > 2 && r[0] == '.' && r[1] == '.' && IsPathSeparator(r[2])) return false;
    return true;
}

bool HasNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

bool HasDotDotElement(std::string_view path) {
    std::size_t start = 0;
    // Runs one past the last character so that the final element is tested too, as in "a/..".
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || IsPathSeparator(path[i]) || path[i] == '/') {
            if (path.substr(start, i - start) == "..") return true;
            start = i + 1;
        }
    }
    return false;
}

Result<std::string> JoinInside(std::string_view folder, std::string_view name) {
    if (HasNul(name)) return Error("path " + cornice::Quoted(name) + " holds a NUL character");
    std::string joined = JoinPath({folder, name});
    // With folder "/w", the name "a/../b" gives "/w/b" and passes, "/x" gives "/w/x" and passes,
    // but "../w" gives "/w" itself and is refused.
    if (name.empty() || !IsStrictlyInside(folder, joined)) {
        return Error("path " + cornice::Quoted(name) + " leads outside " + cornice::Quoted(folder));
    }
    return joined;
}

Result<void> CheckSingleElement(std::string_view name) {
    // The volume test catches a name such as "C:", which has no separator for the loop below to
    // find.
    if (name.empty() || name == "." || name == ".." || VolumeNameLength(name) > 0) {
        return Error("invalid name " + cornice::Quoted(name));
    }
    for (char c : name) {
        if (IsPathSeparator(c))
            return Error("invalid name " + cornice::Quoted(name) + ": has a separator");
    }
    if (HasNul(name)) return Error("invalid name " + cornice::Quoted(name) + ": has a NUL character");
    return cornice::Ok();
}

}  // namespace services::repository
