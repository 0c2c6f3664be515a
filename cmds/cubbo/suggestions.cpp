/*
 * Scores each candidate against a word by edit distance, keeps the near ones and turns them into
 * the message for an unknown command. UnknownCommandText gets its list from NearestWords, which
 * measures with editDistance and sorts by the result. Nothing is kept between calls.
 */
#include "cmds/cubbo/suggestions.h"

#include <algorithm>
#include <cstddef>

namespace cubbo_cli {

namespace {

// Edit distance with insertions, deletions, substitutions and swaps of neighbouring letters.
std::size_t editDistance(const std::string& a, const std::string& b) {
    // d[i][j] is the distance between the first i bytes of a and the first j bytes of b. Row 0 and
    // column 0 hold plain insertions and deletions.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two crossed neighbours cost one edit: 'stauts' against 'status' gives 1 here, where
            // two substitutions would give 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

constexpr std::size_t kMaxEdits = 2;

}  // namespace

std::vector<std::string> NearestWords(const std::string& word,
                                      const std::vector<std::string>& candidates) {
    std::vector<std::pair<std::size_t, std::string>> near;
    for (const std::string& candidate : candidates) {
        std::size_t distance = editDistance(word, candidate);
        // A prefix counts as two edits at most, so 'sta' finds 'status' although three letters are
        // missing. An empty word is excluded because every candidate starts with it.
        if (!word.empty() && candidate.rfind(word, 0) == 0)
            distance = std::min(distance, kMaxEdits);
        if (distance <= kMaxEdits) near.emplace_back(distance, candidate);
    }
    std::stable_sort(near.begin(), near.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<std::string> words;
    for (auto& entry : near) words.push_back(std::move(entry.second));
    return words;
}

std::string UnknownCommandText(const std::string& word, const std::vector<std::string>& commands) {
    std::string text = "cubbo: '" + word + "' is not a cubbo command. See 'cubbo help'.\n";
    const std::vector<std::string> near = NearestWords(word, commands);
    if (near.empty()) return text;
    text +=
        near.size() == 1 ? "\nThe most similar command is\n" : "\nThe most similar commands are\n";
    for (const std::string& command : near) text += "\t" + command + "\n";
    return text;
}

}  // namespace cubbo_cli
