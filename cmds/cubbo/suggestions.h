#pragma once

// The commands nearest to a misspelt one, as git suggests them.

#include <string>
#include <vector>

namespace cubbo_cli {

// The candidates closest to word (fewest single-letter edits; a swap of two neighbouring letters
// counts as one), at most two edits away or starting with word; nearest first, ties in the
// order given.
std::vector<std::string> NearestWords(const std::string& word,
                                      const std::vector<std::string>& candidates);

// "cubbo: 'stauts' is not a cubbo command. See 'cubbo help'." followed, when some are near,
// by the most similar commands, one per line.
std::string UnknownCommandText(const std::string& word, const std::vector<std::string>& commands);

}  // namespace cubbo_cli
