#pragma once

#include <QString>
#include <QtGlobal>

namespace velmora {

// The expected size of a prompt's input, from the character counts of its parts. One token stands
// for each started group of four characters. All sums saturate at the largest 64-bit count, so an
// absurd count reads as huge rather than wrapping negative.
struct TokenEstimate
{
    qint64 transcriptChars = 0;
    // Attached context files and notes.
    qint64 contextChars = 0;
    // Reads from connected apps and other source material.
    qint64 sourcesChars = 0;
    // Instructions every prompt shares.
    qint64 instructionsChars = 0;

    // The size above which a prompt's input counts as large.
    static constexpr qint64 markTokens = 6000;

    bool operator==(const TokenEstimate &) const = default;

    // (count + 3) / 4 for a count of 1 or more; 0 for 0 or less.
    static qint64 tokens(qint64 chars);
    // The four parts' tokens added up; never negative.
    qint64 totalTokens() const;
    // How far the total is above the mark; 0 within it.
    qint64 tokensOverMark() const;

    // A token count in a few characters: 999, 1.0k, 12.3k, 100k, 1000k, 1.0M.
    static QString label(qint64 count);
};

} // namespace velmora
