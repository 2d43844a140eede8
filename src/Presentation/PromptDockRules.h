#pragma once

#include "Context/LiveHistoryContextService.h"
#include "Models/ImportedContextFile.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

namespace velmora {

// The blind-spot switch above the ask composer, from the store's scan state.
struct BlindSpotSwitch
{
    bool enabled = false;
    // Paused for the current call.
    bool snoozed = false;
    bool recording = false;
    QString effectiveGoal;

    bool operator==(const BlindSpotSwitch &) const = default;

    // The scans are on but paused for this call: the switch gives way to "Resume".
    bool paused() const;
    // The scans would run now but have no goal to scan toward.
    bool waitingForGoal() const;
    // The line before the switch; empty when there is nothing to say.
    QString status() const;
};

// A saved call offered as live context in the context popover: the store's suggestion.
using PastCallSuggestion = LiveHistoryContextService::Suggestion;

// A saved call as the popover's fallback list reads it.
// A saved call as the past-calls list names it: its shown title and its date line.
struct SavedCallEntry
{
    QUuid id;
    QString title;
    QString meta;
};

// A saved call as the past-calls tab lists it: its shown title and its date line.
struct PastCallRow
{
    QUuid id;
    QString title;
    QString meta;

    bool operator==(const PastCallRow &) const = default;
};

namespace PromptDock {

QString researchTitle(bool running);
// Files and folders count one each, typed notes one in all.
int attachedContextCount(qsizetype files, qsizetype folders, const QString &notes);
QString contextButtonTitle(int attachedCount);
QString contextButtonAccessibleName(int attachedCount);
// The live call's own suggestions when it has any; else the first three visible saved calls that
// were not deleted, each named and dated as the past-calls list names it ("Recent call" where it
// has no date line).
QList<PastCallSuggestion> pastCallSuggestions(
    const QList<PastCallSuggestion> &live, const QList<SavedCallEntry> &visibleSaved, const QSet<QUuid> &deletedIDs);
// The saved calls some context file was taken from.
QSet<QUuid> attachedPastCalls(const QList<ImportedContextFile> &files);

} // namespace PromptDock

} // namespace velmora
