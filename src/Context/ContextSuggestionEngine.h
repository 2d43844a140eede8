#pragma once

#include "Models/Integrations/GoogleLinkedDocumentReference.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace velmora {

struct ContextSet;
struct SavedSession;
struct SavedSessionSummary;

// What is worth attaching to a coming meeting's call: the documents the meeting links to, files
// attached to earlier calls of a similar title, and saved sets named like the meeting. Pure.
namespace ContextSuggestionEngine {

// What accepting a suggestion does: read the linked document, attach the earlier file found again
// by the suggestion's title, or apply the set whose id the key carries.
struct Kind
{
    enum Case { meetingDocument, priorFile, contextSet };
    Case value = priorFile;
    // Set for meetingDocument only.
    std::optional<GoogleLinkedDocumentReference> document {};

    static Kind meetingDocumentOf(const GoogleLinkedDocumentReference &reference)
    {
        return { meetingDocument, reference };
    }
    bool operator==(const Kind &) const = default;
};

struct Suggestion
{
    // Names what is suggested, the same on every run: what a dismissal remembers.
    QString key;
    Kind kind;
    QString title;
    QString reason;
    double score = 0;

    bool operator==(const Suggestion &) const = default;
};

// At most 5, best first; none for a blank meeting title. `rejected` holds dismissed keys.
QList<Suggestion> suggest(const QString &meetingTitle, const QList<SavedSession> &sessions,
    const QList<ContextSet> &sets, const QList<GoogleLinkedDocumentReference> &meetingDocuments,
    const QSet<QString> &rejected);
// Whether an earlier call's title is near enough to the meeting's for its files to be suggested.
bool titleMatches(const QString &meetingTitle, const QString &callTitle);
// The same over the saved-calls listing the store keeps.
QList<Suggestion> suggest(const QString &meetingTitle, const QList<SavedSessionSummary> &sessions,
    const QList<ContextSet> &sets, const QList<GoogleLinkedDocumentReference> &meetingDocuments,
    const QSet<QString> &rejected);

} // namespace ContextSuggestionEngine

} // namespace velmora
