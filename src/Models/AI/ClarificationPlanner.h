#pragma once

#include "Models/ClarifyingQuestion.h"

#include <QList>
#include <QString>
#include <QStringList>

// Asks, without a model, which document or which tracker a request means when it refers to "the
// document" or "the tracker" and there are several. Pure.
namespace velmora::ClarificationPlanner {

// What a request may refer to: display names, as the store lists them.
struct Candidates
{
    QStringList documents; // the call's context files
    QStringList trackers; // connected apps that take tasks

    bool operator==(const Candidates &) const = default;
};

// At most this many questions per request, each with two to four options.
inline constexpr qsizetype maxQuestions = 2;
inline constexpr qsizetype minOptions = 2;
inline constexpr qsizetype maxOptions = 4;

// Lower-case phrases, matched as substrings in this order.
const QStringList &documentReferents();
const QStringList &trackerReferents();

// The document question, then the tracker question, those that apply. Fresh ids every call.
QList<ClarifyingQuestion> plan(const QString &prompt, const Candidates &candidates);

// Whether the lower-cased request names a candidate by a piece of four or more letters or digits
// of its name (the file extension left out).
bool mentionsAnyCandidate(const QString &haystack, const QStringList &candidates);

} // namespace velmora::ClarificationPlanner
