/*
 * Turns the user's choice of recording type into the kind, label and guidance text used for a
 * call, and carries both types to and from JSON. A selection is resolved first: automatic takes
 * the detected kind, custom has none, and the other modes map through preset(). Label and prompt
 * guidance then come from that kind, or from the user's own label when there is none. Custom
 * labels are sanitised on construction and again on display, because decoding bypasses the
 * sanitising constructor.
 */
#include "RecordingContext.h"

#include "Platform/Text/UnicodeText.h"

#include <QHashFunctions>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Applied after white space is collapsed, so the single spaces between words count towards it.
constexpr qsizetype customLabelCharacterLimit = 80;

} // namespace

// MARK: RecordingContextKind

QString RecordingContextKind::rawValue() const
{
    // These texts are the JSON form and are matched exactly on reading. If one is changed, values
    // stored with the old text fail to decode as DataCorrupted.
    switch (value) {
    case meeting:
        return u"meeting"_s;
    case tutorial:
        return u"tutorial"_s;
    case lecture:
        return u"lecture"_s;
    case interview:
        return u"interview"_s;
    case podcast:
        return u"podcast"_s;
    case presentation:
        return u"presentation"_s;
    }
    return {};
}

// Display text, separate from the stored form: presentation is written as "presentation" but shown
// as "Presentation / demo".
QString RecordingContextKind::label() const
{
    switch (value) {
    case meeting:
        return u"Meeting"_s;
    case tutorial:
        return u"Tutorial"_s;
    case lecture:
        return u"Lecture"_s;
    case interview:
        return u"Interview"_s;
    case podcast:
        return u"Podcast"_s;
    case presentation:
        return u"Presentation / demo"_s;
    }
    return {};
}

// Each text has to stand as a full sentence, because promptGuidance() appends it unchanged after a
// lead such as "Recording type: Lecture. ".
QString RecordingContextKind::guidanceSentence() const
{
    switch (value) {
    case meeting:
        return u"Treat the recording as a meeting: distinguish participants and ground decisions, owners, and "
               u"follow-ups in what was actually said."_s;
    case tutorial:
        return u"Treat the recording as a tutorial: extract prerequisites, ordered implementation steps, commands, "
               u"trade-offs, and pitfalls; connect them to the user's supplied project context. Do not invent "
               u"meeting participants or decisions."_s;
    case lecture:
        return u"Treat the recording as a lecture: organize concepts, definitions, evidence, examples, and open "
               u"questions. Do not invent meeting decisions or action owners."_s;
    case interview:
        return u"Treat the recording as an interview: distinguish questions from answers and attribute claims only "
               u"when the transcript supports it."_s;
    case podcast:
        return u"Treat the recording as a podcast: distinguish hosts and guests when supported, summarize arguments "
               u"and examples, and do not invent meeting action items."_s;
    case presentation:
        return u"Treat the recording as a presentation or demo: capture the proposed approach, demonstrated steps, "
               u"evidence, constraints, and audience questions without inventing commitments."_s;
    }
    return {};
}

std::optional<RecordingContextKind> RecordingContextKind::fromRawValue(const QString &raw)
{
    // The comparison is case-sensitive: "lecture" finds its kind, "Lecture" finds none.
    for (RecordingContextKind kind : allCases()) {
        if (kind.rawValue() == raw)
            return kind;
    }
    return std::nullopt;
}

// fromRawValue() searches only this list, so a new enumerator must be added here too; otherwise it
// could be written but not read back.
QList<RecordingContextKind> RecordingContextKind::allCases()
{
    return { meeting, tutorial, lecture, interview, podcast, presentation };
}

QJsonValue RecordingContextKind::toJson(const CodingOptions &) const
{
    return rawValue();
}

RecordingContextKind RecordingContextKind::fromJson(const QJsonValue &value, const CodingOptions &, const QString &path)
{
    // Null is tested before the string check because it is not a string either, and would
    // otherwise be reported as a TypeMismatch rather than a missing value.
    if (value.isNull() || value.isUndefined())
        throw DecodingError(DecodingError::Kind::ValueNotFound, path, u"expected a recording kind"_s);
    if (!value.isString())
        throw DecodingError(DecodingError::Kind::TypeMismatch, path, u"expected a string"_s);
    if (auto kind = fromRawValue(value.toString()))
        return *kind;
    throw DecodingError(
        DecodingError::Kind::DataCorrupted, path, u"unknown recording kind \"%1\""_s.arg(value.toString()));
}

size_t qHash(RecordingContextKind kind, size_t seed) noexcept
{
    // The global qualifier is needed: an unqualified call would find only the overload in this
    // namespace, which does not accept an int.
    return ::qHash(int(kind.value), seed);
}

// MARK: RecordingContextSelection::Mode

QString RecordingContextSelection::Mode::rawValue() const
{
    // Six of these texts equal those of the kinds, but "automatic", "video" and "custom" exist
    // only for modes, so a stored mode cannot in general be read as a kind.
    switch (value) {
    case automatic:
        return u"automatic"_s;
    case meeting:
        return u"meeting"_s;
    case tutorial:
        return u"tutorial"_s;
    case video:
        return u"video"_s;
    case lecture:
        return u"lecture"_s;
    case interview:
        return u"interview"_s;
    case podcast:
        return u"podcast"_s;
    case presentation:
        return u"presentation"_s;
    case custom:
        return u"custom"_s;
    }
    return {};
}

std::optional<RecordingContextKind> RecordingContextSelection::Mode::preset() const
{
    switch (value) {
    case automatic:
    case custom:
        return std::nullopt;
    case meeting:
        return RecordingContextKind::meeting;
    case tutorial:
        return RecordingContextKind::tutorial;
    // Picking video gives the label and guidance of a lecture, while the stored mode remains
    // "video".
    case video:
    case lecture:
        return RecordingContextKind::lecture;
    case interview:
        return RecordingContextKind::interview;
    case podcast:
        return RecordingContextKind::podcast;
    case presentation:
        return RecordingContextKind::presentation;
    }
    return std::nullopt;
}

std::optional<RecordingContextSelection::Mode> RecordingContextSelection::Mode::fromRawValue(const QString &raw)
{
    for (Mode mode : allCases()) {
        if (mode.rawValue() == raw)
            return mode;
    }
    return std::nullopt;
}

QList<RecordingContextSelection::Mode> RecordingContextSelection::Mode::allCases()
{
    return { automatic, meeting, tutorial, video, lecture, interview, podcast, presentation, custom };
}

// MARK: RecordingContextSelection

RecordingContextSelection::RecordingContextSelection(Mode mode, const std::optional<QString> &customLabel)
    : mode(mode)
    , customLabel(mode == Mode::custom ? sanitizeCustomLabel(customLabel) : std::nullopt)
{ }

std::optional<QString> RecordingContextSelection::sanitizeCustomLabel(const std::optional<QString> &label)
{
    if (!label)
        return std::nullopt;
    // White-space code points are all in the basic plane, so a UTF-16 split is a scalar split.
    QStringList pieces;
    QString piece;
    for (QChar c : *label) {
        if (c.isSpace()) {
            // The exchange leaves the piece empty, so further white space in the same run adds
            // nothing. "Board \n review" gives the pieces "Board" and "review", joined as "Board
            // review".
            if (!piece.isEmpty())
                pieces.append(std::exchange(piece, QString()));
        } else {
            piece.append(c);
        }
    }
    // Text that does not end in white space still has its last word pending here.
    if (!piece.isEmpty())
        pieces.append(piece);
    const QString joined = pieces.join(u' ');
    // A label of white space alone becomes absent, which lets resolvedLabel() fall back to "Other
    // recording".
    if (joined.isEmpty())
        return std::nullopt;
    return text::prefixCharacters(joined, customLabelCharacterLimit);
}

std::optional<RecordingContextKind> RecordingContextSelection::resolvedKind(
    std::optional<RecordingContextKind> detected) const
{
    // For automatic, an absent detected kind stays absent; for any other mode the detected kind is
    // ignored.
    return isAutomatic() ? detected : mode.preset();
}

QString RecordingContextSelection::resolvedLabel(RecordingContextKind detected) const
{
    // The detected kind is always present here, so only a custom mode gets past this return.
    if (const auto kind = resolvedKind(detected))
        return kind->label();
    // Decoded labels are stored as they came, so sanitise them for display.
    return sanitizeCustomLabel(customLabel).value_or(u"Other recording"_s);
}

QString RecordingContextSelection::promptGuidance(RecordingContextKind detected) const
{
    if (const auto kind = resolvedKind(detected))
        return u"Recording type: "_s + kind->label() + u". "_s + kind->guidanceSentence();
    return u"Recording type (set by the user): "_s + resolvedLabel(detected)
        + u". Interpret the transcript according to that type; do not assume it is a meeting unless the transcript "
          u"says so."_s;
}

QJsonObject RecordingContextSelection::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.setEnum(u"mode"_s, mode);
    writer.setOptional(u"customLabel"_s, customLabel);
    return writer.object();
}

RecordingContextSelection RecordingContextSelection::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    // Filling the fields one by one avoids the sanitising constructor, so a decoded label is kept
    // unchanged, even beside a mode other than custom.
    RecordingContextSelection selection;
    selection.mode = reader.enumeration<Mode>(u"mode"_s);
    selection.customLabel = reader.optionalString(u"customLabel"_s);
    return selection;
}

} // namespace velmora
