#pragma once

#include "Models/AI/LiveSummaryBriefing.h"
#include "Models/Suggestion.h"
#include "Models/TranscriptEntry.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace velmora {

// The one scripted, fictional call that the app tour's example panes draw from: a short product
// meeting about whether a mobile beta ships. Fixed data shown to users; read it through
// `mobileBeta()`.
struct TourSampleCall
{
    struct Line
    {
        double atSeconds; // from the start of the call
        TranscriptSource source;
        QString speaker;
        QString text;

        bool operator==(const Line &) const = default;
    };

    struct PreparedDecision
    {
        QString text;
        QString owner;
        QString evidence;

        bool operator==(const PreparedDecision &) const = default;
    };

    struct PreparedExchange
    {
        QString question;
        QString answer;
        QString evidence;

        bool operator==(const PreparedExchange &) const = default;
    };

    struct PastCallCard
    {
        QString title;
        QString meta;
        QString preview;

        bool operator==(const PastCallCard &) const = default;
    };

    struct PreparedBriefing
    {
        struct Point
        {
            QString text;
            QString quote;
        };
        struct NextAction
        {
            QString text;
            QString rationale;
            QString quote;
        };
        struct RecapEntry
        {
            QString title;
            QString gist;
            QString quote;
        };

        QString headline;
        QList<Point> whatChanged;
        QList<Point> whyItMatters;
        NextAction nextAction;
        QList<RecapEntry> recap;

        // One chapter per recap entry, in order.
        QList<LiveSummaryChapter> chapters() const;
        // The briefing as the Live Summary tab shows it, received at `now`, under the default profile.
        LiveSummaryBriefing briefing(const QDateTime &now) const;

        // Compares what a reader sees first: the headline and the texts of the lines and the next
        // action. Quotes, the rationale and the recap are left out.
        bool operator==(const PreparedBriefing &other) const;
    };

    QString title;
    QString goal;
    QList<Line> lines;
    Suggestion preparedSuggestion;
    Suggestion laterSuggestion;
    PreparedDecision preparedDecision;
    QStringList preparedNotes;
    PreparedBriefing preparedBriefing;
    PreparedExchange preparedExchange;
    PastCallCard pastCallCard;

    // Built once, on first use from any thread; the suggestions' ids then hold for the whole run.
    static const TourSampleCall &mobileBeta();

    // One transcript line per script line, with a fresh id and `start` plus the line's offset.
    QList<TranscriptEntry> transcriptEntries(const QDateTime &start) const;
};

} // namespace velmora
