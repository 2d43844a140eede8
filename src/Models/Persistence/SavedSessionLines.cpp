#include "SavedSessionLines.h"

#include <QByteArrayView>
#include <QLatin1StringView>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace velmora::SavedSessionLines {

namespace {

// Deeper values are left to the parsed document.
constexpr int deepestSkipped = 64;

// Walks a document QJsonDocument has accepted, only to find where values start and end. Anything
// it does not expect is a false return, and the caller falls back on the parsed document.
class Cursor final
{
public:
    explicit Cursor(QByteArrayView bytes)
        : m_at(bytes.data())
        , m_end(bytes.data() + bytes.size())
    { }

    const char *at() const { return m_at; }
    void moveTo(const char *at) { m_at = at; }

    void skipSpace()
    {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }
    // Past white space and `c`, when `c` comes next.
    bool take(char c)
    {
        skipSpace();
        if (m_at == m_end || *m_at != c)
            return false;
        ++m_at;
        return true;
    }
    bool startsWith(char c)
    {
        skipSpace();
        return m_at != m_end && *m_at == c;
    }
    bool takeNull()
    {
        skipSpace();
        if (m_end - m_at < 4 || std::memcmp(m_at, "null", 4) != 0)
            return false;
        m_at += 4;
        return true;
    }

    // A string's bytes between its quotes as the document holds them; `escaped` when they hold an
    // escape, which is not decoded here.
    bool string(QByteArrayView &text, bool &escaped)
    {
        if (!take('"'))
            return false;
        const char *start = m_at;
        const char *close = nullptr;
        escaped = false;
        for (;;) {
            if (!close || close < m_at) {
                close = static_cast<const char *>(std::memchr(m_at, '"', size_t(m_end - m_at)));
                if (!close)
                    return false;
            }
            const auto *slash = static_cast<const char *>(std::memchr(m_at, '\\', size_t(close - m_at)));
            if (!slash) {
                text = QByteArrayView(start, close - start);
                m_at = close + 1;
                return true;
            }
            // Past the backslash and the character it escapes (a quote, perhaps); the digits of a
            // "\u" escape hold neither a quote nor a backslash.
            escaped = true;
            m_at = slash + 2;
            if (m_at > m_end)
                return false;
        }
    }

    bool skipValue(int depth = 0)
    {
        skipSpace();
        if (m_at == m_end)
            return false;
        QByteArrayView text;
        bool escaped = false;
        switch (*m_at) {
        case '"':
            return string(text, escaped);
        case '{':
            if (depth == deepestSkipped)
                return false;
            ++m_at;
            if (take('}'))
                return true;
            do {
                if (!string(text, escaped) || !take(':') || !skipValue(depth + 1))
                    return false;
            } while (take(','));
            return take('}');
        case '[':
            if (depth == deepestSkipped)
                return false;
            ++m_at;
            if (take(']'))
                return true;
            do {
                if (!skipValue(depth + 1))
                    return false;
            } while (take(','));
            return take(']');
        default: {
            // A number, true, false or null: the parser checked which.
            const char *start = m_at;
            while (m_at != m_end
                && ((*m_at >= '0' && *m_at <= '9') || (*m_at >= 'a' && *m_at <= 'z') || *m_at == '-' || *m_at == '+'
                    || *m_at == '.' || *m_at == 'E'))
                ++m_at;
            return m_at != start;
        }
        }
    }

    // Each key of the object at the cursor, with the cursor at its value: `onValue(key)` takes
    // the value and says whether to go on. False also when a key could not be compared without
    // decoding its escapes.
    template<typename F> bool eachKey(F onValue)
    {
        if (!take('{'))
            return false;
        if (take('}'))
            return true;
        do {
            QByteArrayView key;
            bool escaped = false;
            if (!string(key, escaped) || escaped || !take(':') || !onValue(key))
                return false;
        } while (take(','));
        return take('}');
    }

private:
    const char *m_at;
    const char *m_end;
};

// An enumeration's cases by their raw texts, which are ASCII: a document's bytes that are not
// cannot match, read as Latin-1 or as UTF-8.
template<typename E> class RawValues final
{
public:
    RawValues()
    {
        for (const E value : E::allCases())
            m_cases.emplace_back(value.rawValue(), value);
    }
    std::optional<E> find(QByteArrayView raw) const
    {
        for (const auto &[text, value] : m_cases) {
            if (QLatin1StringView(raw) == text)
                return value;
        }
        return std::nullopt;
    }

private:
    std::vector<std::pair<QString, E>> m_cases;
};

// TranscriptEntry::fromJson's keys.
enum Field {
    idField,
    sourceField,
    textField,
    timestampField,
    endTimestampField,
    localAudioRangeField,
    speakerField,
    transcriptionEngineField,
    qualityMarkerField,
    preRecoveryTextField,
    fieldCount,
};
const std::array<QByteArrayView, fieldCount> fieldKeys { "id", "source", "text", "timestamp", "endTimestamp",
    "localAudioRange", "speaker", "transcriptionEngine", "qualityMarker", "preRecoveryText" };

struct FieldValue
{
    enum Kind { missing, null, string } kind = missing;
    QByteArrayView bytes; // the string's, without escapes
};

class LineReader final
{
public:
    // The line at the cursor when it is of the usual shape, as TranscriptEntry::fromJson decodes
    // it: an object of known keys once each, every one a string without escapes or null; none
    // otherwise, also where fromJson would fail.
    std::optional<TranscriptEntry> read(Cursor &cursor)
    {
        std::array<FieldValue, fieldCount> values {};
        if (!cursor.take('{') || cursor.startsWith('}'))
            return std::nullopt;
        do {
            QByteArrayView key;
            bool escaped = false;
            if (!cursor.string(key, escaped) || escaped || !cursor.take(':'))
                return std::nullopt;
            const auto known = std::find(fieldKeys.cbegin(), fieldKeys.cend(), key);
            if (known == fieldKeys.cend()) {
                if (!cursor.skipValue())
                    return std::nullopt;
                continue;
            }
            FieldValue &value = values[known - fieldKeys.cbegin()];
            if (value.kind != FieldValue::missing)
                return std::nullopt; // a key twice: the parsed document says which one counts
            if (cursor.startsWith('"')) {
                if (!cursor.string(value.bytes, escaped) || escaped)
                    return std::nullopt;
                value.kind = FieldValue::string;
            } else if (cursor.takeNull()) {
                value.kind = FieldValue::null;
            } else {
                return std::nullopt;
            }
        } while (cursor.take(','));
        if (!cursor.take('}'))
            return std::nullopt;
        return entryOf(values);
    }

private:
    std::optional<TranscriptEntry> entryOf(const std::array<FieldValue, fieldCount> &values)
    {
        const auto isString = [&](Field field) { return values[field].kind == FieldValue::string; };
        // Required strings; the audio range is an object when present, which is left to fromJson.
        if (!isString(idField) || !isString(sourceField) || !isString(textField) || !isString(timestampField)
            || isString(localAudioRangeField))
            return std::nullopt;
        const std::optional<QUuid> id = json::parseUuid(values[idField].bytes);
        const std::optional<TranscriptSource> source = m_sources.find(values[sourceField].bytes);
        const std::optional<QDateTime> timestamp = json::parseIso8601(values[timestampField].bytes);
        if (!id || !source || !timestamp)
            return std::nullopt;
        std::optional<QDateTime> endTimestamp;
        if (isString(endTimestampField)) {
            endTimestamp = json::parseIso8601(values[endTimestampField].bytes);
            // One not after the start is kept as stored only by fromJson.
            if (!endTimestamp || !(*endTimestamp > *timestamp))
                return std::nullopt;
        }
        std::optional<TranscriptionEngine> engine;
        if (isString(transcriptionEngineField) && !(engine = m_engines.find(values[transcriptionEngineField].bytes)))
            return std::nullopt;
        std::optional<TranscriptQualityMarker> marker;
        if (isString(qualityMarkerField) && !(marker = m_markers.find(values[qualityMarkerField].bytes)))
            return std::nullopt;
        std::optional<QString> speaker;
        if (isString(speakerField))
            speaker = speakerOf(values[speakerField].bytes);
        std::optional<QString> preRecoveryText;
        if (isString(preRecoveryTextField))
            preRecoveryText = QString::fromUtf8(values[preRecoveryTextField].bytes);
        return TranscriptEntry(*id, *source, QString::fromUtf8(values[textField].bytes), *timestamp, std::move(speaker),
            engine, marker, std::move(preRecoveryText), std::move(endTimestamp));
    }

    // A call names few speakers, line after line: consecutive lines of one share its text.
    const QString &speakerOf(QByteArrayView bytes)
    {
        if (!m_lastSpeaker || m_lastSpeakerBytes != bytes) {
            m_lastSpeaker = QString::fromUtf8(bytes);
            m_lastSpeakerBytes = bytes;
        }
        return *m_lastSpeaker;
    }

    const RawValues<TranscriptSource> m_sources;
    const RawValues<TranscriptionEngine> m_engines;
    const RawValues<TranscriptQualityMarker> m_markers;
    std::optional<QString> m_lastSpeaker;
    QByteArrayView m_lastSpeakerBytes;
};

// The lines of a list, from the document's bytes where they can be read there, else from the
// parsed list.
class ListReader final
{
public:
    ListReader(const QJsonArray &lines, const CodingOptions &options, const QString &path)
        : m_lines(lines)
        , m_options(options)
        , m_path(path)
    {
        entries.reserve(lines.size());
    }

    // From past the list's '[' (or from `resumeAt`) to past its ']': every line read into
    // `entries` up to the first one that only the parsed list decodes. From there with
    // `parsedToo` each such line is decoded from the parsed list; without, `resumeAt` marks it
    // and the rest is only passed over. False when the list is not laid out as expected.
    bool read(Cursor &cursor, bool parsedToo)
    {
        if (!resumeAt && cursor.take(']'))
            return true;
        do {
            cursor.skipSpace();
            const char *start = cursor.at();
            if (!resumeAt || parsedToo) {
                if (entries.size() == m_lines.size())
                    return false;
                if (std::optional<TranscriptEntry> line = m_line.read(cursor)) {
                    entries.append(std::move(*line));
                    continue;
                }
                cursor.moveTo(start);
                if (parsedToo) {
                    if (!cursor.skipValue())
                        return false;
                    const qsizetype index = entries.size();
                    entries.append(json::Reader::decodeElement(
                        m_lines.at(index), m_options, m_path, index, &TranscriptEntry::fromJson));
                    continue;
                }
                resumeAt = start;
            }
            if (!cursor.skipValue())
                return false;
        } while (cursor.take(','));
        return cursor.take(']');
    }

    QList<TranscriptEntry> entries;
    const char *resumeAt = nullptr;

private:
    const QJsonArray &m_lines;
    const CodingOptions &m_options;
    const QString &m_path;
    LineReader m_line;
};

} // namespace

QList<TranscriptEntry> decode(
    const QByteArray &document, const QJsonArray &lines, const CodingOptions &options, const QString &path)
{
    const auto everyLineParsed = [&] {
        QList<TranscriptEntry> entries;
        entries.reserve(lines.size());
        for (qsizetype index = 0; index < lines.size(); ++index)
            entries.append(
                json::Reader::decodeElement(lines.at(index), options, path, index, &TranscriptEntry::fromJson));
        return entries;
    };
    // The files this reads write their dates as ISO 8601 text.
    if (options.dates != DateStrategy::Iso8601)
        return everyLineParsed();
    Cursor cursor(document);
    ListReader reader(lines, options, path);
    bool listed = false;
    // One pass over the document: its lines are read where they stand, and the keys after them
    // are still seen, so a second "entries" (of which the parse kept one) is noticed. Lines that
    // only the parsed list decodes, and so might fail, wait for the end of that pass.
    const bool laidOut = cursor.eachKey([&](QByteArrayView key) {
        if (key != QByteArrayView("entries"))
            return cursor.skipValue();
        if (listed || !cursor.take('['))
            return false;
        listed = true;
        return reader.read(cursor, false);
    });
    if (!laidOut || !listed)
        return everyLineParsed();
    if (reader.resumeAt) {
        cursor.moveTo(reader.resumeAt);
        if (!reader.read(cursor, true))
            return everyLineParsed();
    }
    if (reader.entries.size() != lines.size())
        return everyLineParsed();
    return std::move(reader.entries);
}

} // namespace velmora::SavedSessionLines
