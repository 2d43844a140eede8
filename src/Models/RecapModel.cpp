/*
 * Turns a summary or tasks artifact into the rows of a recap, and words those rows and other facts
 * about the call for display. In RecapModel, commitments() picks the source list, and each entry's
 * free text goes through owner() and due(), which turn placeholder markers into typed values.
 * RecapStyle then makes sentences of the results: ownerText() and dueText() word one row,
 * unfiledNote() words the count, and the routes found by audioRoutes() go into provenance().
 */
#include "RecapModel.h"

#include "Models/QuickPrompt.h"
#include "Platform/PlatformWording.h"

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace velmora::RecapModel {

namespace recap_due_text {

bool isBlankOrParenthesis(QChar character)
{
    return character == u' ' || character == u'(' || character == u')';
}

// Blanks that do not break a line: tabs and the space separators.
bool isLineBlank(QChar character)
{
    return character == u'\t' || character.category() == QChar::Separator_Space;
}

// Drops characters from both ends while the predicate holds and leaves inner ones alone. The
// second loop stops at `from`, so text made up only of dropped characters gives an empty string.
template<typename Predicate> QString trimmedOf(const QString &text, Predicate drops)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && drops(text.at(from)))
        ++from;
    while (to > from && drops(text.at(to - 1)))
        --to;
    return text.mid(from, to - from);
}

bool isPresent(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

// Serves both summary actions and task items, which share the fields read here. The id is the
// entry's position, so it is unique within one result but shifts when the list is reordered. A
// missing `tracked` counts as not filed.
template<typename Entry> QList<Commitment> commitmentsOf(const QList<Entry> &entries)
{
    QList<Commitment> rows;
    rows.reserve(entries.size());
    for (qsizetype position = 0; position < entries.size(); ++position) {
        const Entry &entry = entries.at(position);
        rows.append(Commitment {
            .id = int(position),
            .what = entry.task,
            .whose = owner(entry.owner),
            .when = due(entry.due),
            .filed = entry.tracked.value_or(false) ? Commitment::Filed::tracked : Commitment::Filed::notFiled,
        });
    }
    return rows;
}

} // namespace recap_due_text

Commitment::Owner owner(const std::optional<QString> &text)
{
    // Missing and blank text both end up as an empty name here, and so as unassigned. The marker
    // is compared exactly, after trimming.
    const QString name = text.value_or(QString()).trimmed();
    if (name.isEmpty() || name == "[OWNER?]"_L1)
        return Commitment::Owner::unassigned();
    return Commitment::Owner::person(name);
}

// Sorts the text into unset, stated or suggested. "[DUE?] (suggest: Friday)" loses its marker,
// then the outer blanks and parentheses, then the label, and becomes suggested "Friday". A plain
// "Friday" is stated, and "[DUE?] ()" is unset because nothing remains after the marker.
Commitment::Due due(const std::optional<QString> &text)
{
    static const QString marker = u"[DUE?]"_s;
    const QString trimmed = text.value_or(QString()).trimmed();
    if (trimmed.isEmpty() || trimmed == marker)
        return Commitment::Due::unset();
    // Only a leading marker makes a suggestion; text with the marker further in is kept whole as
    // stated.
    if (!trimmed.startsWith(marker))
        return Commitment::Due::stated(trimmed);
    QString suggestion = recap_due_text::trimmedOf(trimmed.mid(marker.size()), recap_due_text::isBlankOrParenthesis);
    suggestion.remove(u"suggest:"_s);
    // Removing the label leaves the blank that followed it, hence the second trim.
    suggestion = recap_due_text::trimmedOf(suggestion, recap_due_text::isLineBlank);
    if (suggestion.isEmpty())
        return Commitment::Due::unset();
    return Commitment::Due::suggested(suggestion);
}

QList<Decision> decisions(const SummaryArtifact &summary)
{
    const QList<SummaryArtifact::QuotedItem> items = summary.decisions.value_or(QList<SummaryArtifact::QuotedItem>());
    QList<Decision> rows;
    rows.reserve(items.size());
    for (qsizetype position = 0; position < items.size(); ++position) {
        const SummaryArtifact::QuotedItem &item = items.at(position);
        QStringList said;
        // Speaker comes before timestamp, and absent or empty parts are skipped so that no stray
        // comma appears: "Ana" and "12:30" give "Ana, 12:30", a speaker alone gives "Ana", and
        // neither gives no attribution.
        for (const std::optional<QString> &part : { item.speaker, item.timestamp })
            if (recap_due_text::isPresent(part))
                said.append(*part);
        rows.append(Decision {
            .id = int(position),
            .text = item.text,
            .quote = recap_due_text::isPresent(item.quote) ? item.quote : std::nullopt,
            .attribution = said.isEmpty() ? std::nullopt : std::optional(said.join(u", "_s)),
        });
    }
    return rows;
}

QStringList summaryParagraphs(const SummaryArtifact &summary)
{
    QStringList paragraphs;
    for (const QString &line : summary.tldr)
        if (const QString trimmed = line.trimmed(); !trimmed.isEmpty())
            paragraphs.append(trimmed);
    return paragraphs;
}

QList<Commitment> commitments(const std::optional<StructuredArtifact> &artifact)
{
    if (!artifact)
        return {};
    if (const SummaryArtifact *summary = artifact->summaryArtifact())
        return recap_due_text::commitmentsOf(summary->actions.value_or(QList<SummaryArtifact::Action>()));
    // Relies on an artifact that is not a summary holding tasks, as the result is dereferenced
    // without a check.
    return recap_due_text::commitmentsOf(artifact->tasksArtifact()->items);
}

qsizetype unfiledCount(const QList<Commitment> &commitments)
{
    return std::count_if(commitments.cbegin(), commitments.cend(),
        [](const Commitment &commitment) { return commitment.filed == Commitment::Filed::notFiled; });
}

} // namespace velmora::RecapModel

namespace velmora::RecapStyle {

// Whole minutes are counted by dropping the fraction, not by rounding: 3599 seconds read "59 min",
// 5400 read "1 hr 30 min" and 7200 read "2 hr".
QString durationPhrase(double seconds)
{
    // Converting a NaN, an infinity or an out-of-range value to an integer is undefined; a
    // duration that is not a number reads as none, and an endless one as the longest we count.
    constexpr double longest = std::numeric_limits<int>::max();
    const double minutes = std::trunc(seconds / 60);
    // Negative durations also end here. NaN needs its own test because it compares false with 1.
    if (std::isnan(minutes) || minutes < 1)
        return u"under a minute"_s;
    const qint64 whole = qint64(std::min(minutes, longest));
    if (whole < 60)
        return u"%1 min"_s.arg(whole);
    if (whole % 60 == 0)
        return u"%1 hr"_s.arg(whole / 60);
    return u"%1 hr %2 min"_s.arg(whole / 60).arg(whole % 60);
}

QString emptyStateHint(const QList<QuickPrompt> &prompts)
{
    // Looks up the title by id, so the hint follows the given list's wording; an id not in the
    // list falls back to a generic phrase.
    const auto titleOf = [&prompts](QLatin1StringView id) {
        for (const QuickPrompt &prompt : prompts)
            if (prompt.id == id)
                return prompt.title;
        return u"a prompt"_s;
    };
    return u"Run "_s + titleOf("summary"_L1) + u" or "_s + titleOf("tasks"_L1)
        + u" and the recap fills in from the answer."_s;
}

QString metaLine(const QString &title, double seconds, const QDateTime &endedAt)
{
    QStringList parts;
    // An empty title is left out entirely, so the line does not start with a separator. With a
    // title it reads like "Standup · 1 hr 30 min · ended 14:05", in local time.
    if (!title.isEmpty())
        parts.append(title);
    parts.append(durationPhrase(seconds));
    parts.append(u"ended "_s + endedAt.toLocalTime().toString(u"HH:mm"_s));
    return parts.join(u" · "_s);
}

std::optional<QString> unfiledNote(const QList<RecapModel::Commitment> &commitments)
{
    const qsizetype unfiled = RecapModel::unfiledCount(commitments);
    // No note at all when everything is filed, rather than one that counts zero.
    if (unfiled <= 0)
        return std::nullopt;
    return u"%1 with nowhere to live yet"_s.arg(unfiled);
}

QString ownerText(const RecapModel::Commitment::Owner &owner)
{
    return owner.kind == RecapModel::Commitment::Owner::Kind::person ? owner.name : u"Unassigned"_s;
}

QString dueText(const RecapModel::Commitment::Due &due)
{
    using Kind = RecapModel::Commitment::Due::Kind;
    switch (due.kind) {
    case Kind::stated:
        return due.text;
    case Kind::suggested:
        return u"suggested "_s + due.text;
    case Kind::unset:
        break;
    }
    return u"No date"_s;
}

// Splits the engines into an on-device flag and a list of service names, without duplicates and in
// order of first use. Deepgram, local, Deepgram, whisper give the flag plus "Deepgram" and
// "OpenAI".
AudioRoutes audioRoutes(const QList<TranscriptionEngine> &engines)
{
    AudioRoutes routes;
    for (const TranscriptionEngine engine : engines) {
        QString service;
        switch (engine.value) {
        case TranscriptionEngine::local:
            routes.onDevice = true;
            // Moves on to the next engine; a mere break would append the still empty service name
            // below.
            continue;
        case TranscriptionEngine::server:
            service = u"Brindove's backend"_s;
            break;
        case TranscriptionEngine::deepgram:
            service = u"Deepgram"_s;
            break;
        case TranscriptionEngine::whisper:
            service = u"OpenAI"_s;
            break;
        }
        if (!routes.services.contains(service))
            routes.services.append(service);
    }
    return routes;
}

QList<ProvenanceLine> provenance(std::optional<bool> wholeFilePassRead, const AudioRoutes &audio)
{
    QList<ProvenanceLine> lines;
    // An empty optional equals neither true nor false, so an unknown state adds no line about the
    // transcription.
    if (wholeFilePassRead == true)
        lines.append({ u"checkmark.seal"_s, u"Read the whole-file transcription, not the live chunks."_s });
    else if (wholeFilePassRead == false)
        lines.append({ u"clock"_s, u"Read the live transcript — the whole-file pass had not finished."_s });
    const QString here = PlatformWording::thisComputer();
    const QString services = audio.services.join(u" and "_s);
    // The four branches cover each mix of on-device and service use, and exactly one of them adds
    // a line. The result therefore has one line or two, with the audio line last.
    if (audio.services.isEmpty() && audio.onDevice)
        lines.append({ u"laptopcomputer"_s,
            u"Audio was transcribed on "_s + here + u". Answers were not — they went to the model you chose."_s });
    else if (audio.services.isEmpty())
        lines.append({ u"laptopcomputer"_s, u"No audio was transcribed. Answers go to the model you chose."_s });
    else if (audio.onDevice)
        lines.append({ u"network"_s,
            u"Audio was transcribed partly on "_s + here + u" and partly by "_s + services
                + u". Answers went to the model you chose."_s });
    else
        lines.append(
            { u"network"_s, u"Audio was transcribed by "_s + services + u". Answers went to the model you chose."_s });
    return lines;
}

} // namespace velmora::RecapStyle
