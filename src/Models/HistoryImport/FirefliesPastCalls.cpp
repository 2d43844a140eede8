/*
 * Turns the text of a Fireflies reply, either a meeting list or a transcript, into saved calls.
 * parseMeetingList() and parseUtterances() accept several JSON shapes and skip what they cannot
 * use instead of failing. session() then combines a meeting with its utterances into a new call.
 * existingMatch() looks for a call already saved for the same meeting, and merging() folds the new
 * one into it. Nothing here stores a call or keeps state between calls, so the caller has to save
 * what it gets back.
 */
#include "FirefliesPastCalls.h"

#include "Models/OpenCommitments.h"
#include "Models/Persistence/SavedSession.h"
#include "Models/TranscriptEntry.h"
#include "Platform/Text/InternetDateTime.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

// Decides whether the text before a colon is a speaker label: one to three words, each starting
// with an upper-case letter or a number, and at most 40 characters. "Speaker 2" passes, while
// "Note to self" fails on "to". Only the space character separates words.
bool FirefliesPastCalls::looksLikeSpeakerName(QStringView name)
{
    // Where every word begins in ASCII: the upper-case letters and the decimal digits are all
    // there is of either kind there, and one pass with no branch a unit settles it.
    int words = 0;
    bool refused = false;
    bool beyondASCII = false;
    bool afterSpace = true;
    for (const QChar c : name) {
        const char16_t unit = c.unicode();
        const bool space = unit == u' ';
        const bool start = afterSpace && !space;
        words += start;
        // The cast to an unsigned 16-bit unit turns each range test into one comparison: "a" minus
        // "A" is 32, above 25, and a unit below "A" wraps round to a large value. A start beyond
        // ASCII is refused here too, but the second pass then decides instead.
        refused |= start && char16_t(unit - u'A') > u'Z' - u'A' && char16_t(unit - u'0') > u'9' - u'0';
        beyondASCII |= start && unit >= 0x80;
        afterSpace = space;
    }
    if (beyondASCII) {
        words = 0;
        bool atWordStart = true;
        for (qsizetype at = 0; at < name.size(); ++at) {
            if (name[at] == u' ') {
                atWordStart = true;
                continue;
            }
            if (!atWordStart)
                continue;
            atWordStart = false;
            if (++words > 3)
                return false;
            // A letter outside the BMP takes two units, so the pair is joined before its class is
            // tested; half a pair is neither upper case nor a number.
            const char32_t first = name[at].isHighSurrogate() && at + 1 < name.size()
                ? QChar::surrogateToUcs4(name[at], name[at + 1])
                : name[at].unicode();
            if (!QChar::isUpper(first) && !QChar::isNumber(first))
                return false;
        }
    } else if (refused || words > 3) {
        return false;
    }
    // Counted last, as most lines fail on their words; never more characters than UTF-16 units,
    // so only a long name needs counting.
    return words > 0 && (name.size() <= 40 || text::characterCount(name.toString()) <= 40);
}

namespace {

const QString untitledMeeting = u"Untitled meeting"_s;

// Sorting comes first because unique() only removes equal neighbours. The names therefore come out
// in scalar order, not in the order of speaking.
QStringList distinctSpeakers(const QList<FirefliesPastCalls::Utterance> &utterances)
{
    QStringList names;
    for (const auto &utterance : utterances)
        if (utterance.speaker)
            names.append(*utterance.speaker);
    std::sort(names.begin(), names.end(),
        [](const QString &a, const QString &b) { return text::compareByScalars(a, b) < 0; });
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// The newest note goes on top and earlier digest text stays below it, so repeated merges build up
// a history, one line for each import.
QString mergeDigest(const QString &existing, const QString &imported, bool adoptedTranscript, qsizetype keptEntryCount,
    const QString &sourceName)
{
    const QString note = adoptedTranscript
        ? QString(sourceName + u" transcript adopted — it carried more of the call"_s)
        : QString(u"kept the "_s + QString::number(keptEntryCount) + u"-line transcript already here"_s);
    const QString line = imported + u" · merged into the call you already had, "_s + note;
    const QString earlier = text::trimmed(existing);
    return earlier.isEmpty() ? line : line + u'\n' + earlier;
}

// The import must be more than 20 percent longer: against 1000 saved characters, 1200 keeps the
// saved transcript and 1201 replaces it. With nothing saved, one character is enough, but an empty
// import never wins.
bool adopts(qsizetype importedCharacters, qsizetype savedCharacters)
{
    return importedCharacters > qsizetype(double(savedCharacters) * 1.2);
}

qsizetype transcriptCharacters(const QList<TranscriptEntry> &entries)
{
    qsizetype count = 0;
    for (const TranscriptEntry &entry : entries)
        count += text::characterCount(entry.text());
    return count;
}

std::optional<QJsonValue> jsonOf(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    if (document.isArray())
        return QJsonValue(document.array());
    if (document.isObject())
        return QJsonValue(document.object());
    return std::nullopt;
}

// Tries the whole text first, then the span from the first opening to the last closing bracket, so
// JSON with prose around it is still found. Arrays go before objects: a list wrapped in an object,
// with prose around it, may come back as the bare inner array, which the callers accept as well.
// Searching bytes is sound because brackets are ASCII and never occur inside a longer UTF-8
// sequence.
std::optional<QJsonValue> looseJSON(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    if (auto whole = jsonOf(bytes))
        return whole;
    for (const auto &[open, close] : { std::pair { '[', ']' }, std::pair { '{', '}' } }) {
        const qsizetype first = bytes.indexOf(open);
        const qsizetype last = bytes.lastIndexOf(close);
        if (first >= 0 && last > first)
            if (auto span = jsonOf(bytes.mid(first, last - first + 1)))
                return span;
    }
    return std::nullopt;
}

// A number as a whole text: no surrounding spaces, nothing after it.
std::optional<double> numberText(const QString &text)
{
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace())
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

// The value of the first of `keys` the object holds, whatever it is.
std::optional<QJsonValue> firstPresent(const QJsonObject &object, std::initializer_list<QString> keys)
{
    for (const QString &key : keys)
        if (object.contains(key))
            return object.value(key);
    return std::nullopt;
}

// Unlike firstPresent(), this passes over keys whose value is not a string. An empty string still
// counts and ends the search.
std::optional<QString> firstText(const QJsonObject &object, std::initializer_list<QString> keys)
{
    for (const QString &key : keys)
        if (const QJsonValue value = object.value(key); value.isString())
            return value.toString();
    return std::nullopt;
}

// An empty array passes, since all_of holds for no elements. A caller going through several keys
// therefore stops at an empty list and does not look at the later keys.
bool isArrayOfObjects(const QJsonValue &value)
{
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    return std::all_of(array.begin(), array.end(), [](const QJsonValue &element) { return element.isObject(); });
}

QList<QJsonObject> objectsOf(const QJsonValue &value)
{
    QList<QJsonObject> objects;
    for (const QJsonValue &element : value.toArray())
        objects.append(element.toObject());
    return objects;
}

// Accepts a list of names or a list of person objects; a list mixing the two gives no names. For a
// person, the display name is preferred to the name, and the name to the email.
QStringList parseParticipants(const QJsonObject &meeting)
{
    const std::optional<QJsonValue> value
        = firstPresent(meeting, { u"participants"_s, u"attendees"_s, u"meeting_attendees"_s });
    if (!value || !value->isArray())
        return {};
    const QJsonArray array = value->toArray();
    QStringList names;
    if (std::all_of(array.begin(), array.end(), [](const QJsonValue &element) { return element.isString(); })) {
        for (const QJsonValue &element : array)
            if (const QString name = text::trimmed(element.toString()); !name.isEmpty())
                names.append(name);
        return names;
    }
    if (!isArrayOfObjects(*value))
        return {};
    for (const QJsonObject &person : objectsOf(*value))
        if (const auto name = firstText(person, { u"displayName"_s, u"name"_s, u"email"_s }))
            if (const QString trimmed = text::trimmed(*name); !trimmed.isEmpty())
                names.append(trimmed);
    return names;
}

std::optional<double> parseDuration(const QJsonValue &value)
{
    if (value.isDouble())
        return value.toDouble();
    if (value.isString())
        return numberText(value.toString());
    return std::nullopt;
}

// Finds the rows in a bare array, under a known key, or one level down in "transcript" or "data".
// A bare array must hold at least one row with a text key, so that other lists are not taken for a
// transcript. "transcript" is looked up twice because it may be the array itself or an object
// around "sentences". An empty result makes parseUtterances() read the reply as plain text.
QList<QJsonObject> sentenceRows(const QJsonValue &value)
{
    if (value.isArray()) {
        if (!isArrayOfObjects(value))
            return {};
        const QList<QJsonObject> rows = objectsOf(value);
        const bool spoken = std::any_of(rows.begin(), rows.end(),
            [](const QJsonObject &row) { return row.contains(u"text"_s) || row.contains(u"sentence"_s); });
        return spoken ? rows : QList<QJsonObject> {};
    }
    if (!value.isObject())
        return {};
    const QJsonObject object = value.toObject();
    for (const QString &key : { u"sentences"_s, u"transcript"_s, u"utterances"_s })
        if (isArrayOfObjects(object.value(key)))
            return objectsOf(object.value(key));
    for (const QString &key : { u"transcript"_s, u"data"_s }) {
        if (const QJsonValue inner = object.value(key); inner.isObject()) {
            const QJsonValue sentences = inner.toObject().value(u"sentences"_s);
            return isArrayOfObjects(sentences) ? objectsOf(sentences) : QList<QJsonObject> {};
        }
    }
    return {};
}

// A text label wins over a numeric id. The id 2 becomes "Speaker 2", while 2.5 is no id and leaves
// the line without a speaker.
std::optional<QString> speakerName(const QJsonObject &row)
{
    QString name;
    if (const auto named = firstText(row, { u"speaker_name"_s, u"speakerName"_s, u"speaker"_s, u"speaker_id"_s }))
        name = *named;
    else if (const QJsonValue id = row.value(u"speaker_id"_s);
             id.isDouble() && id.toDouble() == std::floor(id.toDouble()))
        name = u"Speaker "_s + QString::number(id.toDouble(), 'f', 0);
    name = text::trimmed(name);
    return name.isEmpty() ? std::nullopt : std::optional(name);
}

// Numbers above 36000 (ten hours in seconds) are taken as milliseconds: 90000 becomes 90 seconds,
// while 36000 stays as it is. Negative and not-a-number values give no offset, and infinity fails
// the upper limit below.
std::optional<double> parseOffsetSeconds(const QJsonValue &value)
{
    std::optional<double> number;
    if (value.isDouble())
        number = value.toDouble();
    else if (value.isString())
        number = numberText(value.toString());
    if (!number || std::isnan(*number) || *number < 0)
        return std::nullopt;
    const double seconds = *number > 36000 ? *number / 1000 : *number;
    // As a transcript's timecodes: no time that passes the year 9999 from a start in 1970.
    if (seconds > 253'402'300'799)
        return std::nullopt;
    return seconds;
}

// Cuts at the first colon only, so "Speaker 1: see you at 10:30" keeps the time in what was said.
// If the part before the colon is no speaker label, as in "see you at 10:30", the whole line is
// kept without a speaker. Plain text gets no timing, so each offset is 0.
QList<FirefliesPastCalls::Utterance> plainTextUtterances(const QString &text)
{
    QList<FirefliesPastCalls::Utterance> utterances;
    for (const QString &raw : text.split(u'\n', Qt::SkipEmptyParts)) {
        const QString line = text::trimmed(raw);
        if (line.isEmpty())
            continue;
        if (const qsizetype colon = line.indexOf(u':'); colon >= 0) {
            const QString name = text::trimmed(line.left(colon));
            const QString said = text::trimmed(line.mid(colon + 1));
            if (!said.isEmpty() && FirefliesPastCalls::looksLikeSpeakerName(name)) {
                utterances.append({ name, said, 0 });
                continue;
            }
        }
        utterances.append({ std::nullopt, line, 0 });
    }
    return utterances;
}

} // namespace

// Date text is tried without and then with fractional seconds, as each attempt accepts just one of
// the forms. Only then is the text read as a number.
std::optional<QDateTime> FirefliesPastCalls::pointInTime(const QJsonValue &value)
{
    std::optional<double> number;
    if (value.isDouble()) {
        number = value.toDouble();
    } else if (value.isString()) {
        const QString text = value.toString();
        for (const auto fraction : { text::FractionalSeconds::refused, text::FractionalSeconds::required })
            if (auto parsed = text::internetDateTime(text, fraction))
                return parsed;
        number = numberText(text);
    }
    if (!number || !std::isfinite(*number))
        return std::nullopt;
    // Values above ten billion are taken as milliseconds: 1700000000000 and 1700000000 give the
    // same instant.
    double seconds = *number > 10'000'000'000.0 ? *number / 1000 : *number;
    // Far outside any calendar: no date rather than an overflow.
    if (std::abs(seconds) > 1e14)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000)), QTimeZone::utc());
}

// Each line gets a fresh id and the system source whoever spoke; the speaker is carried by name
// alone. An offset of 12.5 becomes 12500 ms after the start.
QList<TranscriptEntry> FirefliesPastCalls::transcriptEntries(
    const QList<Utterance> &utterances, const QDateTime &startedAt)
{
    // Counted from the start in UTC: each step from a local time goes through the C library's zone
    // rules, which look at the zone file again, for every line. The instants are the same, and a
    // saved call stores them in UTC.
    const QDateTime start = startedAt.toUTC();
    QList<TranscriptEntry> entries;
    entries.reserve(utterances.size());
    for (const Utterance &utterance : utterances) {
        // A reader can yield an offset out of any calendar's range (an exponent far out): such a
        // line is stamped at the start rather than at an overflowed time.
        const double milliseconds = utterance.offsetSeconds * 1000;
        const qint64 offset
            = std::isfinite(milliseconds) && std::abs(milliseconds) < 1e15 ? qint64(std::llround(milliseconds)) : 0;
        entries.append(TranscriptEntry(
            QUuid::createUuid(), TranscriptSource::system, utterance.text, start.addMSecs(offset), utterance.speaker));
    }
    return entries;
}

// Gives, for example, "Imported from Fireflies · 2 speakers: A, B · 40 lines · 30 min". The
// speaker count is the full one, but at most four names are listed. 1770 seconds are 29.5 minutes
// and round to 30.
QString FirefliesPastCalls::importDigest(
    const QString &sourceName, const QStringList &speakers, qsizetype lineCount, std::optional<double> durationSeconds)
{
    QStringList parts { u"Imported from "_s + sourceName };
    if (speakers.isEmpty())
        parts.append(u"no speaker labels in the source"_s);
    else if (speakers.size() == 1)
        parts.append(u"1 speaker: "_s + speakers.constFirst());
    else
        parts.append(QString::number(speakers.size()) + u" speakers: "_s + speakers.mid(0, 4).join(u", "_s));
    parts.append(QString::number(lineCount) + u" lines"_s);
    // An infinite length (a numeric text out of range) names no minutes.
    if (durationSeconds && *durationSeconds > 0 && std::isfinite(*durationSeconds))
        parts.append(QString::number(std::round(*durationSeconds / 60), 'f', 0) + u" min"_s);
    return parts.join(u" · "_s);
}

// A meeting without a date starts at the import time, and the same start is the base for the line
// times, so the two agree. The import origin is not set here.
SavedSession FirefliesPastCalls::session(
    const MeetingSummary &meeting, const QList<Utterance> &utterances, const QString &goal, const QDateTime &importedAt)
{
    const QDateTime start = meeting.date.value_or(importedAt);
    SavedSession call;
    call.id = QUuid::createUuid();
    call.title = meeting.title.isEmpty() ? untitledMeeting : meeting.title;
    call.startedAt = start;
    call.savedAt = importedAt;
    call.goal = goal;
    call.entries = transcriptEntries(utterances, start);
    call.digest
        = importDigest(u"Fireflies"_s, distinctSpeakers(utterances), utterances.size(), meeting.durationSeconds);
    return call;
}

// A candidate must start within two hours either way (7,200,000 ms, inclusive) and have a matching
// title. The nearest start wins, and on a tie the earlier one in the list. Without a date there is
// no distance to measure, so nothing matches. The untitled fallback is the one session() saves, so
// an untitled import is compared under the title it would be stored with.
std::optional<SavedSession> FirefliesPastCalls::existingMatch(
    const MeetingSummary &meeting, const QList<SavedSession> &sessions)
{
    if (!meeting.date)
        return std::nullopt;
    const QString title = meeting.title.isEmpty() ? untitledMeeting : meeting.title;
    std::optional<SavedSession> best;
    qint64 bestDistance = 0;
    for (const SavedSession &saved : sessions) {
        const qint64 distance = std::abs(saved.startedAt.msecsTo(*meeting.date));
        if (distance > 7'200'000 || !OpenCommitments::titlesMatch(saved.title, title, 0.34))
            continue;
        if (!best || distance < bestDistance) {
            best = saved;
            bestDistance = distance;
        }
    }
    return best;
}

// Answers before a call is built what merging() would decide, using the same character count and
// threshold. Keep both on adopts(), or the answer and the merge could differ.
bool FirefliesPastCalls::replacesTranscript(const QList<Utterance> &imported, const QList<TranscriptEntry> &saved)
{
    qsizetype characters = 0;
    for (const Utterance &said : imported)
        characters += text::characterCount(said.text);
    return adopts(characters, transcriptCharacters(saved));
}

// Starts from a copy of the saved call, so its id, start and goal survive. Transcripts are never
// interleaved: one side's entries are kept whole. The import origin moves only together with an
// adopted transcript, and the digest counts the lines of the saved call, not the merged one.
SavedSession FirefliesPastCalls::merging(
    const SavedSession &imported, const SavedSession &into, const QDateTime &importedAt, const QString &sourceName)
{
    SavedSession merged = into;
    const bool adopted = adopts(transcriptCharacters(imported.entries), transcriptCharacters(into.entries));
    if (adopted)
        merged.entries = imported.entries;
    merged.savedAt = importedAt;
    if (into.title.isEmpty())
        merged.title = imported.title;
    merged.digest = mergeDigest(into.digest, imported.digest, adopted, into.entries.size(), sourceName);
    if (adopted && imported.importOrigin)
        merged.importOrigin = imported.importOrigin;
    return merged;
}

// Rows without a non-empty text id are dropped; a missing title, date or duration does not cost a
// row its place.
QList<FirefliesPastCalls::MeetingSummary> FirefliesPastCalls::parseMeetingList(const QString &text)
{
    const std::optional<QJsonValue> json = looseJSON(text);
    if (!json)
        return {};
    QList<QJsonObject> rows;
    if (isArrayOfObjects(*json)) {
        rows = objectsOf(*json);
    } else if (json->isObject()) {
        const QJsonObject object = json->toObject();
        for (const QString &key : { u"transcripts"_s, u"data"_s, u"meetings"_s }) {
            if (isArrayOfObjects(object.value(key))) {
                rows = objectsOf(object.value(key));
                break;
            }
        }
    }
    QList<MeetingSummary> meetings;
    for (const QJsonObject &row : rows) {
        const std::optional<QString> id = firstText(row, { u"id"_s, u"transcript_id"_s, u"transcriptId"_s });
        if (!id || id->isEmpty())
            continue;
        MeetingSummary meeting;
        meeting.id = *id;
        meeting.title = text::trimmed(row.value(u"title"_s).toString());
        if (const auto date = firstPresent(row,
                { u"date"_s, u"meeting_date"_s, u"meetingDate"_s, u"createdAt"_s, u"created_at"_s, u"start_time"_s }))
            meeting.date = pointInTime(*date);
        meeting.participants = parseParticipants(row);
        if (const auto duration = firstPresent(row, { u"duration"_s, u"duration_seconds"_s }))
            meeting.durationSeconds = parseDuration(*duration);
        meetings.append(meeting);
    }
    // Dated meetings come first, newest on top, then the undated ones by title. The middle test
    // has to put dated before undated in both argument orders, or the comparison would not be a
    // consistent ordering.
    std::stable_sort(meetings.begin(), meetings.end(), [](const MeetingSummary &a, const MeetingSummary &b) {
        if (a.date && b.date)
            return *a.date > *b.date;
        if (a.date || b.date)
            return bool(a.date);
        const QString first = a.title.isEmpty() ? untitledMeeting : a.title;
        const QString second = b.title.isEmpty() ? untitledMeeting : b.title;
        return text::compareByScalars(first, second) < 0;
    });
    return meetings;
}

// Falls back to plain text both when no JSON is found and when the JSON holds no usable rows.
QList<FirefliesPastCalls::Utterance> FirefliesPastCalls::parseUtterances(const QString &text)
{
    const std::optional<QJsonValue> json = looseJSON(text);
    const QList<QJsonObject> rows = json ? sentenceRows(*json) : QList<QJsonObject> {};
    if (rows.isEmpty())
        return plainTextUtterances(text);
    QList<Utterance> utterances;
    // A row without a usable start takes the last one seen: starts of 5, none and 9 give 5, 5 and
    // 9. Rows before the first start get 0.
    double carried = 0;
    for (const QJsonObject &row : rows) {
        // "raw_text" is read only when neither other key holds a string. A row with nothing said
        // is skipped before its start is read, so its time is not carried on.
        const QString said = text::trimmed(
            firstText(row, { u"text"_s, u"sentence"_s })
                .value_or(row.value(u"raw_text"_s).isString() ? row.value(u"raw_text"_s).toString() : QString()));
        if (said.isEmpty())
            continue;
        if (const auto start = firstPresent(row, { u"start_time"_s, u"startTime"_s, u"start"_s, u"time"_s }))
            if (const auto offset = parseOffsetSeconds(*start))
                carried = *offset;
        utterances.append({ speakerName(row), said, carried });
    }
    return utterances;
}

} // namespace velmora
