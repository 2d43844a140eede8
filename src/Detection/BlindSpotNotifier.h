#pragma once

#include "Models/Suggestion.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

class UserNotificationCenter;

// One system notification for a batch of new blind-spot cards, while the user looks elsewhere.
namespace BlindSpotNotifier {

struct Summary
{
    QString title;
    QString detail;

    bool operator==(const Summary &) const = default;
};

// Posts at most one notification and returns at once; silent when it cannot be posted. Inside a
// test host (TestHost::isActive) nothing is posted on the current center.
void post(const QList<Suggestion> &suggestions, const QString &meetingTitle);
void post(const QList<Suggestion> &suggestions, const QString &meetingTitle, UserNotificationCenter &center);

// The first card's title (with "  (+n more)" for a batch) and detail; none for no cards.
std::optional<Summary> body(const QList<Suggestion> &suggestions);

} // namespace BlindSpotNotifier

} // namespace velmora
