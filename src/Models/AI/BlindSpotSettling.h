#pragma once

#include "Models/Suggestion.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace velmora {

// The settling pen of blind-spot questions: a question waits until the conversation has moved on
// by 450 characters, and is dropped as settled when a line said meanwhile covers most of its
// title's significant words. Pure.
namespace BlindSpotSettling {

// The transcript line that was last when a question was penned. The store measures what came
// after it from this line rather than from a character offset, which the rewrites of earlier
// lines (polish, clean-up) would shift.
struct LineAnchor
{
    QUuid lineID;
    QDateTime timestamp;

    bool operator==(const LineAnchor &) const = default;
};

struct Pending
{
    Suggestion suggestion;
    // Characters of the transcript text when the card was penned.
    qsizetype transcriptOffset = 0;
    // None when the transcript was empty then.
    std::optional<LineAnchor> anchor;

    bool operator==(const Pending &) const = default;
};

struct Resolution
{
    QList<Suggestion> ready;
    QList<Suggestion> settled;
    QList<Pending> held;

    bool operator==(const Resolution &) const = default;
};

enum class Verdict { ready, settled, held };

constexpr double settlingOverlap = 0.55;
constexpr qsizetype releaseDistance = 450;

// One card judged against the text said after it was penned (`tailCharacters` long).
Verdict judge(const Suggestion &card, const QString &tail, qsizetype tailCharacters);
// The same on the significant words of the title and of each comparable line of that text.
Verdict judge(const QSet<QString> &title, const QList<QSet<QString>> &tailLines, qsizetype tailCharacters);
// Each entry against the last (length − offset) characters of `transcript`, pen order kept.
Resolution resolve(const QList<Pending> &pen, const QString &transcript);

} // namespace BlindSpotSettling

} // namespace velmora
