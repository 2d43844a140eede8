/*
 * Chooses up to three prompts from the end of a call's transcript. signals() finds the latest
 * place of each cue and ranks the cues by weight and recency; chips() cuts the transcript, puts
 * the resulting ids ahead of the fixed lists and looks them up in the catalogue. Repeated and
 * recently asked ids are dropped on the way, and catalogue entries fill places still free. Nothing
 * about earlier calls is remembered, so the caller passes in what was recently asked.
 */
#include "LiveChipPicker.h"

#include "Platform/Text/UnicodeText.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <optional>

using namespace Qt::StringLiterals;

namespace velmora::LiveChipPicker {

namespace {

struct ChipPickerMarkers
{
    QString id;
    double weight;
    QStringList markers;
};

const QList<ChipPickerMarkers> &chipPickerMarkerRows()
{
    static const QList<ChipPickerMarkers> rows = {
        { u"dispute"_s, 4.2, { u"disagree"_s, u"i don't think"_s, u"not true"_s, u"pushback"_s, u"objection"_s } },
        { u"logdecision"_s, 3.8,
            { u"we agreed"_s, u"let's go with"_s, u"decision"_s, u"we'll take"_s, u"so we're doing"_s } },
        { u"tasks"_s, 3.5,
            { u"i'll "_s, u"i will "_s, u"by friday"_s, u"by monday"_s, u"next week"_s, u"deadline"_s, u"action item"_s,
                u"next steps"_s } },
        { u"risks"_s, 3.2, { u"risk"_s, u"blocker"_s, u"blocked"_s } },
    };
    return rows;
}

const QStringList chipPickerPreCall = { u"agenda"_s, u"whattoask"_s, u"brainstorm"_s };
const QStringList chipPickerInCall = { u"summary"_s, u"whattoask"_s, u"tasks"_s };

// Gives the UTF-16 offset where the last percentage or money amount starts, whichever pattern
// found it: in "raise 12% to $40" the matches start at 6 and 13, so the result is 13.
std::optional<qsizetype> chipPickerLatestFigure(const QString &lower)
{
    static const QRegularExpression percent(
        u"\\b\\d+([.,]\\d+)?\\s?%"_s, QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression money(u"[$€£]\\s?\\d"_s, QRegularExpression::UseUnicodePropertiesOption);
    std::optional<qsizetype> latest;
    for (const QRegularExpression *pattern : { &percent, &money }) {
        QRegularExpressionMatchIterator matches = pattern->globalMatch(lower);
        while (matches.hasNext()) {
            const qsizetype start = matches.next().capturedStart();
            latest = std::max(latest.value_or(start), start);
        }
    }
    return latest;
}

std::optional<qsizetype> chipPickerLatestMarker(const QString &lower, const QStringList &markers)
{
    std::optional<qsizetype> latest;
    for (const QString &marker : markers)
        if (const qsizetype at = lower.lastIndexOf(marker); at >= 0)
            latest = std::max(latest.value_or(at), at);
    return latest;
}

double chipPickerScore(const Signal &signal)
{
    return signal.weight * (0.35 + 0.65 * signal.recency);
}

} // namespace

QList<Signal> signals(const QString &tail)
{
    const QString lower = text::lowercased(tail);
    const double length = double(std::max<qsizetype>(1, text::characterCount(tail)));
    // Match offsets are in UTF-16 units but the length is in characters, so the text before the
    // match is counted in characters too; dividing the raw offset would mix the two units.
    const auto recencyAt = [&](qsizetype offset) { return double(text::characterCount(lower.left(offset))) / length; };

    QList<Signal> found;
    if (const auto figure = chipPickerLatestFigure(lower))
        found.append({ u"factcheck"_s, 5.0, recencyAt(*figure) });
    // Trimmed first so that a trailing space or line break does not hide the closing question
    // mark.
    if (text::trimmed(tail).endsWith(u'?'))
        found.append({ u"answer"_s, 4.6, 1.0 });
    for (const ChipPickerMarkers &row : chipPickerMarkerRows())
        if (const auto at = chipPickerLatestMarker(lower, row.markers))
            found.append({ row.id, row.weight, recencyAt(*at) });

    std::stable_sort(found.begin(), found.end(), [](const Signal &a, const Signal &b) {
        const double left = chipPickerScore(a);
        const double right = chipPickerScore(b);
        if (left != right)
            return left > right;
        // Equal scores fall back to descending id, which keeps the order independent of the order
        // of detection.
        return a.id > b.id;
    });
    return found;
}

QList<QuickPrompt> chips(
    const QString &transcript, bool isRecording, const QStringList &recentlyAsked, const QList<QuickPrompt> &catalog)
{
    // Read in steps of 400 characters so that the chips hold still between two crossings.
    QString cut = transcript;
    // With 2900 characters the prefix is 2800 long and its last 2000 are read, so the newest 100
    // wait for the next step. Below 400 the whole text is used, as rounding down would leave
    // nothing.
    if (const qsizetype length = text::characterCount(transcript); length >= 400)
        cut = text::suffixCharacters(text::prefixCharacters(transcript, length / 400 * 400), 2000);
    const bool hasText = !text::isBlank(cut);
    // The minimum keeps the start iterator inside the list when fewer than two prompts were asked.
    const QSet<QString> recent(recentlyAsked.end() - std::min<qsizetype>(2, recentlyAsked.size()), recentlyAsked.end());

    QStringList candidates;
    if (hasText)
        for (const Signal &signal : signals(cut))
            candidates.append(signal.id);
    candidates += hasText || isRecording ? chipPickerInCall : chipPickerPreCall;
    // Both fixed lists follow as fallbacks; the ids this repeats are skipped through the kept set.
    candidates += chipPickerInCall;
    candidates += chipPickerPreCall;

    QHash<QString, QuickPrompt> byID;
    for (const QuickPrompt &prompt : catalog)
        if (!byID.contains(prompt.id))
            byID.insert(prompt.id, prompt);

    QList<QuickPrompt> result;
    QSet<QString> kept;
    for (const QString &id : std::as_const(candidates)) {
        if (result.size() == 3)
            break;
        if (kept.contains(id) || recent.contains(id))
            continue;
        // Marked before the lookup, so an id the catalogue lacks is passed over without using up a
        // place.
        kept.insert(id);
        if (const auto found = byID.constFind(id); found != byID.constEnd())
            result.append(*found);
    }
    // A small catalogue is topped up in its own order, recent prompts included.
    for (const QuickPrompt &prompt : catalog) {
        if (result.size() >= 3)
            break;
        if (std::none_of(result.begin(), result.end(), [&](const QuickPrompt &chip) { return chip.id == prompt.id; }))
            result.append(prompt);
    }
    return result;
}

} // namespace velmora::LiveChipPicker
