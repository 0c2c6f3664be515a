#include "cornice/idam/redirect_listener.h"

#include <string_view>
#include <utility>

#include "cornice/core/percent_encoding.h"
#include "cornice/core/utf8.h"
#include "cornice/idam/form.h"
#include "cornice/log/logger.h"

namespace cornice::idam {

// ---- hand-over ----

bool CodeHandOver::TryPut(std::string code) {
    std::lock_guard<std::mutex> lock(mtx_);
    if (slot_) return false;
    slot_.emplace(std::move(code));
    ready_.notify_all();
    return true;
}

bool CodeHandOver::Fail(Error err) {
    std::lock_guard<std::mutex> lock(mtx_);
    if (slot_) return false;
    slot_.emplace(std::move(err));
    ready_.notify_all();
    return true;
}

Result<std::string> CodeHandOver::Wait() {
    std::unique_lock<std::mutex> lock(mtx_);
    ready_.wait(lock, [this] { return slot_.has_value(); });
    Result<std::string> taken = std::move(*slot_);
    return taken;
}

// ---- callback handler ----

namespace {

// Lexical cleaning of a slash-separated path: repeated slashes collapsed, "." removed, ".."
// resolved against the element before it (never above the root of a rooted path).
std::string cleanPath(const std::string& p) {
    if (p.empty()) return ".";
    bool rooted = p[0] == '/';
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= p.size()) {
        std::size_t end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        std::string part = p.substr(start, end - start);
        if (part.empty() || part == ".") {
            // skip
        } else if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(part);
            }
        } else {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out = rooted ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += "/";
        out += parts[i];
    }
    if (out.empty()) return ".";
    return out;
}

std::string htmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&#34;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::string FirstQueryValue(const std::string& rawQuery, const std::string& key) {
    std::size_t start = 0;
    while (start <= rawQuery.size()) {
        std::size_t end = rawQuery.find('&', start);
        if (end == std::string::npos) end = rawQuery.size();
        std::string_view pair(rawQuery.data() + start, end - start);
        start = end + 1;
        if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
        std::size_t eq = pair.find('=');
        // A pair with a malformed escape is skipped; the other pairs still count.
        auto name = QueryUnescape(pair.substr(0, eq));
        auto value =
            QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        if (!name || !value) continue;
        if (*name == key) return *value;
    }
    return "";
}

std::string RedirectLocation(const std::string& path) {
    std::string dir = path.empty() ? "/" : path.substr(0, path.rfind('/') + 1);
    std::string cleaned = cleanPath(dir);
    if (!dir.empty() && dir.back() == '/' && cleaned.back() != '/') cleaned += "/";

    // The path arrives decoded; encode again what cannot stand in a Location header or would
    // change the meaning of the URL there.
    std::string out;
    for (unsigned char c : cleaned) {
        if (c <= 0x20 || c >= 0x7f || c == '%' || c == '?' || c == '#') {
            AppendPercentEscape(out, c);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

namespace {

// Most characters of an error code and of its description that are shown.
constexpr std::size_t kMaxShownCodeChars = 64;
constexpr std::size_t kMaxShownDescriptionChars = 200;

// Text from the redirect as it may be shown in a terminal, a log or the browser: each run of
// characters that cannot be printed (controls, line breaks, invalid UTF-8) becomes one space,
// spaces at either end are dropped, and more than maxChars characters are cut to maxChars
// followed by "...".
std::string shownText(std::string_view text, std::size_t maxChars) {
    std::string out;
    std::size_t chars = 0;
    bool gap = false;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t size = 1;
        const char32_t rune = DecodeRune(text, i, size);
        if (rune == kInvalidRune || rune == U' ' || !IsPrintableRune(rune)) {
            gap = !out.empty();
        } else {
            if (chars + (gap ? 1 : 0) + 1 > maxChars) return out + "...";
            if (gap) {
                out.push_back(' ');
                ++chars;
                gap = false;
            }
            out.append(text.substr(i, size));
            ++chars;
        }
        i += size;
    }
    return out;
}

// "access_denied (The user denied access)": the error code, and its description when there is
// one, both safe to show.
std::string refusalCause(const std::string& rawQuery, const std::string& errorCode) {
    std::string cause = shownText(errorCode, kMaxShownCodeChars);
    if (cause.empty()) cause = "an error without a name";
    std::string description =
        shownText(FirstQueryValue(rawQuery, "error_description"), kMaxShownDescriptionChars);
    if (!description.empty()) cause += " (" + description + ")";
    return cause;
}

// A 303 to location, with the usual short HTML body for a GET.
CallbackAnswer seeOther(const CallbackRequest& request, std::string location) {
    CallbackAnswer answer;
    answer.status = 303;
    answer.location = std::move(location);
    if (request.method == "GET" || request.method == "HEAD") {
        answer.contentType = "text/html; charset=utf-8";
        answer.body = "<a href=\"" + htmlEscape(answer.location) + "\">See Other</a>.\n\n";
    }
    return answer;
}

}  // namespace

CallbackAnswer HandleCallback(const CallbackRequest& request, const std::string& state,
                              SignInStart& start, CodeHandOver& handOver) {
    if (request.path == start.path) {
        if (!start.visited.exchange(true)) return seeOther(request, start.authURL);
        handOver.Fail(Error(kStartReusedError));
        return CallbackAnswer{410, "", "text/plain; charset=utf-8", kStartReusedText};
    }

    std::string code = FirstQueryValue(request.rawQuery, "code");
    std::string gotState = FirstQueryValue(request.rawQuery, "state");

    CallbackAnswer answer;
    // The state reaches nobody before the start page has sent the browser on with it.
    if (!code.empty() && gotState == state && start.visited) {
        // Only the first code counts; a later one is dropped rather than waited for, since the
        // shutdown waits for requests in progress.
        handOver.TryPut(std::move(code));
        return seeOther(request, RedirectLocation(request.path));
    }
    // The identity service's answer when the user declined or it could not go on. Only with
    // our state: from anyone else, ending the sign-in would let any page stop it.
    std::string error = FirstQueryValue(request.rawQuery, "error");
    if (code.empty() && !error.empty() && gotState == state && start.visited) {
        std::string cause = refusalCause(request.rawQuery, error);
        if (handOver.Fail(Error(kSignInRefusedError + cause + kSignInRefusedNextStep))) {
            return CallbackAnswer{200, "", "text/plain; charset=utf-8",
                                  kSignInRefusedText + cause + kSignInRefusedTextEnd};
        }
    }
    answer.status = 200;
    answer.contentType = "text/plain; charset=utf-8";
    answer.body = kClosingText;
    return answer;
}

// ---- listener ----

RedirectListener::RedirectListener(std::string state, SignInStart& start, CodeHandOver& handOver,
                                   NewLoopbackServerFunc newServer)
    : state_(std::move(state)), start_(start), handOver_(handOver),
      newServer_(std::move(newServer)) {}

RedirectListener::~RedirectListener() {
    (void)Shutdown();
}

Result<void> RedirectListener::Start(int port) {
    if (!newServer_) return Error("idam: the sign-in was given no way to listen for the browser");
    LoopbackServerHooks hooks;
    hooks.handle = [this](const CallbackRequest& request) {
        return HandleCallback(request, state_, start_, handOver_);
    };
    hooks.logError = [](const std::string& message, const Error& error) {
        log::Error(message, {log::Err(error)});
    };
    hooks.stopped = [this](const Error& error) { handOver_.Fail(error); };
    auto server = newServer_(std::move(hooks));
    if (!server) return server.error();
    server_ = std::move(*server);
    return server_->Start(port);
}

Result<void> RedirectListener::Shutdown() {
    if (server_) server_->Shutdown();
    return Ok();
}

}  // namespace cornice::idam
