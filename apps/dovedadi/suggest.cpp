// SPDX-License-Identifier: Apache-2.0
#include "suggest.h"

#include <algorithm>
#include <cctype>

namespace dovedadi::cli {

namespace {

// Finds the candidate a mistyped word most likely meant and words the hint for an error message.
// nearestName() compares lower-cased copies by edit distance and, failing that, looks for a single
// candidate that the word begins; it returns the candidate in its own spelling. The other
// functions wrap that result in text and add nothing when it is empty.
std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Edits between a and b: insertions, deletions, substitutions and swaps of two
// neighbours ("gian" is one edit from "gain").
size_t editDistance(const std::string& a, const std::string& b)
{
    const size_t n = a.size(), m = b.size();
    // d[i][j] is the distance between the first i characters of a and the first j of b; row and
    // column 0 are distances from an empty string.
    std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
    for (size_t i = 0; i <= n; ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= m; ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= m; ++j) {
            size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // For "gian" and "gain" at i = j = 3 this takes d[1][1] + 1 = 1, where two
            // substitutions would cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[n][m];
}

} // namespace

std::string nearestName(const std::string& word, const std::vector<std::string>& candidates)
{
    // Long inputs are not slips of a name, and would cost quadratic time.
    if (word.empty() || word.size() > 64)
        return "";
    const std::string w = lower(word);
    std::string best;
    size_t bestDistance = SIZE_MAX;
    for (const std::string& c : candidates) {
        if (c.size() > 64)
            continue;
        size_t d = editDistance(w, lower(c));
        // Strictly less, so the earliest candidate wins a tie.
        if (d < bestDistance) {
            bestDistance = d;
            best = c;
        }
    }
    // Words of up to 5 letters allow 1 edit, 6 allow 2, 9 allow 3. A distance of 0, a difference
    // of case only, is left to the search by beginning below.
    size_t allowed = std::max<size_t>(1, w.size() / 3);
    if (!best.empty() && bestDistance > 0 && bestDistance <= allowed && bestDistance < w.size())
        return best;
    // A beginning that names one candidate: "--comp" for "--compression".
    std::string only;
    size_t starts = 0;
    for (const std::string& c : candidates)
        if (w.size() >= 3 && lower(c).rfind(w, 0) == 0) {
            only = c;
            ++starts;
        }
    // Two matches are ambiguous, so neither is suggested.
    return starts == 1 ? only : "";
}

std::string didYouMean(const std::string& word, const std::vector<std::string>& candidates, const std::string& quote)
{
    std::string n = nearestName(word, candidates);
    return n.empty() ? "" : " (did you mean " + quote + n + quote + "?)";
}

std::string unknownParameter(host::Instance& instance, const std::string& name)
{
    std::vector<std::string> names;
    for (auto& p : instance.params().params())
        if (p->hasValue())
            names.push_back(p->name());
    return "unknown parameter '" + name + "'" + didYouMean(name, names);
}

} // namespace dovedadi::cli
