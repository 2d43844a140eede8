#pragma once

#include "Models/Persistence/SavedSession.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace velmora::test {

// The moment and the account the tests of saved calls file their calls at and under. Header-only:
// the support library does not link the models.
inline const QDateTime morning(QDate(2026, 2, 3), QTime(9, 0, 0), Qt::UTC);
inline const QString owner = QStringLiteral("account:user-42");

// A call of `ownerID` that started at `startedAt` and was saved half an hour later, with one line
// and a digest; a test adds what its case is about.
inline SavedSession savedCall(const QDateTime &startedAt = morning, const std::optional<QString> &ownerID = owner,
    const QString &title = QStringLiteral("Weekly sync"))
{
    SavedSession session;
    session.id = QUuid::createUuid();
    session.title = title;
    session.startedAt = startedAt;
    session.savedAt = startedAt.addSecs(1800);
    session.ownerAccountID = ownerID;
    session.entries
        = { TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, QStringLiteral("Let's begin."), startedAt) };
    session.digest = QStringLiteral("They began.");
    return session;
}

// Fills the call's transcript up to `count` lines, the next one ten seconds after the last from
// its start: line i says "Line i of the call, said out loud."
inline void fillLines(SavedSession &session, int count)
{
    for (qsizetype i = session.entries.size(); i < count; ++i)
        session.entries.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::system,
            QStringLiteral("Line %1 of the call, said out loud.").arg(i), session.startedAt.addSecs(i * 10)));
}

} // namespace velmora::test
