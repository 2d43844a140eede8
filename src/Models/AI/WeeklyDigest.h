#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace velmora {

struct SavedSession;
struct SavedSessionSummary;

// The weekly digest: a short Markdown report over the saved calls of a window, for the user's
// team, stakeholders or investors. Built from what the calls hold (their live digests, scored by
// ConsequenceRanker, and their follow-ups' commitments), without a model. Pure; any thread.
namespace WeeklyDigest {

enum class Audience { team, stakeholder, investor };

// In menu order.
const QList<Audience> &audiences();
QString rawValue(Audience audience);
// None for any other text.
std::optional<Audience> audience(const QString &rawValue);
// "Team digest", "Stakeholder update", "Investor update".
QString title(Audience audience);

// Seven days, the window of the copied digest.
inline constexpr double weekSeconds = 604800;

// The digest over the calls whose start lies in [now - window seconds, now], with commitments
// promised in that window and, for the team, the promises repeated across all the calls given.
// Lines joined with single line feeds, no line feed at the end.
QString build(Audience audience, const QList<SavedSession> &sessions, const QDateTime &now, double window);
// The same over listed calls, whose titles come from their transcript outlines.
QString build(Audience audience, const QList<SavedSessionSummary> &sessions, const QDateTime &now, double window);

// At most 240 characters (user-perceived) unchanged; a longer text is cut to 240, then before the
// last blank of the cut when it has one, and "…" is appended.
QString shortened(const QString &text);

} // namespace WeeklyDigest

} // namespace velmora
