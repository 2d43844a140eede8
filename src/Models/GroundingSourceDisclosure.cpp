/*
 * Filters the app reads down to those an answer had to do without, then words them twice:
 * refusalBlock() for the model and answerSurfaceNote() for the user. Both start from
 * undisclosed(), so given the same arguments they name the same apps, and both return nothing when
 * that list is empty.
 */
#include "GroundingSourceDisclosure.h"

#include "Models/PromptWorkflowGrounding.h"

#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::GroundingSourceDisclosure {

namespace {

// A muted app is not a failure, so it is never disclosed as unread.
bool isFailure(GroundingReadState state)
{
    return state == GroundingReadState::notRead || state == GroundingReadState::signedOut
        || state == GroundingReadState::unavailable;
}

// The empty result for read and muted does not reach the prompt, because undisclosed() has already
// dropped those states. A new failure state needs a reason here as well as a place in isFailure().
QString promptReason(GroundingReadState state)
{
    switch (state.value) {
    case GroundingReadState::notRead:
        return u"the read did not finish"_s;
    case GroundingReadState::signedOut:
        return u"it needs signing in again"_s;
    case GroundingReadState::unavailable:
        return u"it could not be reached"_s;
    case GroundingReadState::read:
    case GroundingReadState::muted:
        break;
    }
    return {};
}

} // namespace

// An app whose read failed but which still has a snippet among the contributing ones did inform
// the answer, so it is left out. Snippets without a source id cannot excuse any app.
QList<GroundingSourceRead> undisclosed(
    const QList<GroundingSourceRead> &reads, const QList<GroundingSnippet> &contributing)
{
    QSet<QString> contributed;
    for (const GroundingSnippet &snippet : contributing) {
        if (snippet.sourceID)
            contributed.insert(*snippet.sourceID);
    }
    QList<GroundingSourceRead> kept;
    for (const GroundingSourceRead &read : reads) {
        if (isFailure(read.state) && !contributed.contains(read.sourceID))
            kept.append(read);
    }
    return kept;
}

std::optional<QString> refusalBlock(
    const QList<GroundingSourceRead> &reads, const QList<GroundingSnippet> &contributing)
{
    const QList<GroundingSourceRead> kept = undisclosed(reads, contributing);
    if (kept.isEmpty())
        return std::nullopt;
    QStringList entries;
    for (const GroundingSourceRead &read : kept)
        entries.append(promptSafeName(read.name) + u" ("_s + promptReason(read.state) + u")"_s);
    return u"Connected apps that were NOT read for this answer: "_s + entries.join(u", "_s) + u". "_s
        + u"Answer without them, and say which connected apps could not be "_s
        + u"checked rather than treating them as having nothing relevant."_s;
}

std::optional<QString> answerSurfaceNote(
    const QList<GroundingSourceRead> &reads, const QList<GroundingSnippet> &contributing)
{
    const QList<GroundingSourceRead> kept = undisclosed(reads, contributing);
    if (kept.isEmpty())
        return std::nullopt;
    QStringList names;
    for (const GroundingSourceRead &read : kept)
        names.append(read.name);
    const bool one = kept.size() == 1;
    const bool needsSignIn = std::any_of(kept.cbegin(), kept.cend(),
        [](const GroundingSourceRead &read) { return read.state == GroundingReadState::signedOut; });
    // One signed-out app is enough to choose the sign-in wording for the whole list.
    if (needsSignIn)
        return u"Answered without "_s + list(names) + u" — sign in again to check this against "_s
            + (one ? u"it"_s : u"them"_s) + u"."_s;
    return u"Answered without "_s + list(names) + u" — "_s + (one ? u"it"_s : u"they"_s)
        + u" couldn't be reached, so "_s + (one ? u"it was"_s : u"they were"_s) + u" not checked."_s;
}

// value(0) gives an empty string for an empty list, where last() would need at least one name.
QString list(const QStringList &names)
{
    if (names.size() < 2)
        return names.value(0);
    return names.mid(0, names.size() - 1).join(u", "_s) + u" and "_s + names.last();
}

// Each break becomes one space before the markers are neutralized, so that step sees the name on
// the single line the model will get.
QString promptSafeName(QString name)
{
    for (QChar &c : name) {
        if (c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029) || c == QChar(0x85))
            c = u' ';
    }
    return PromptWorkflows::neutralizeUntrustedMarkers(name);
}

} // namespace velmora::GroundingSourceDisclosure
