// The answer is scanned as text: only the summary string and each complete entry object are
// handed to the JSON decoder, never the answer as a whole.

#include "TranscriptMergeParser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cstdlib>
#include <limits>

using namespace Qt::StringLiterals;

namespace velmora::TranscriptMergeParser {

namespace {

// The index just after the colon of the first `"key"` that a colon follows (spaces between them
// allowed, nothing else).
std::optional<qsizetype> indexAfterKey(const QString &key, const QString &answer)
{
    const QString needle = u'"' + key + u'"';
    if (needle.size() >= answer.size())
        return std::nullopt;
    for (qsizetype found = answer.indexOf(needle); found >= 0; found = answer.indexOf(needle, found + 1)) {
        qsizetype index = found + needle.size();
        while (index < answer.size() && answer.at(index) == u' ')
            ++index;
        if (index < answer.size() && answer.at(index) == u':')
            return index + 1;
    }
    return std::nullopt;
}

// The index just after the "}" that closes the object opened at `start`; none when the answer
// ends first.
std::optional<qsizetype> indexAfterObject(qsizetype start, const QString &answer)
{
    int depth = 0;
    bool inString = false;
    for (qsizetype index = start; index < answer.size(); ++index) {
        const QChar c = answer.at(index);
        if (inString) {
            if (c == u'\\')
                ++index;
            else if (c == u'"')
                inString = false;
            continue;
        }
        if (c == u'"')
            inString = true;
        else if (c == u'{')
            ++depth;
        else if (c == u'}') {
            if (depth == 1)
                return index + 1;
            --depth;
        }
    }
    return std::nullopt;
}

template<typename T> bool readOptional(const QJsonObject &object, const QString &key, std::optional<T> &into)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    if constexpr (std::is_same_v<T, double>) {
        if (!value.isDouble())
            return false;
        into = value.toDouble();
    } else {
        if (!value.isString())
            return false;
        into = value.toString();
    }
    return true;
}

// The object with an offset outside the range of a double replaced by the nearest one, which the
// decoder would otherwise refuse, losing the whole entry.
QString withRepresentableOffset(const QString &objectText)
{
    static const QRegularExpression offset(u"(\"offsetSec\" *: *)(-?[0-9]+(?:\\.[0-9]+)?(?:[eE][+-]?[0-9]+)?)"_s);
    QString result = objectText;
    QRegularExpressionMatch match = offset.match(result);
    if (!match.hasMatch())
        return result;
    const QByteArray number = match.captured(2).toLatin1();
    const double value = std::clamp(std::strtod(number.constData(), nullptr), std::numeric_limits<double>::lowest(),
        std::numeric_limits<double>::max());
    result.replace(match.capturedStart(2), match.capturedLength(2), QString::number(value, 'g', 17));
    return result;
}

std::optional<Item> decodedItem(const QString &objectText)
{
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(objectText.toUtf8(), &error);
    if (error.error == QJsonParseError::IllegalNumber)
        document = QJsonDocument::fromJson(withRepresentableOffset(objectText).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    Item item;
    if (!readOptional(object, u"offsetSec"_s, item.offsetSec) || !readOptional(object, u"speaker"_s, item.speaker)
        || !readOptional(object, u"source"_s, item.source) || !readOptional(object, u"text"_s, item.text))
        return std::nullopt;
    return item;
}

} // namespace

std::optional<QString> stringValue(const QString &key, const QString &answer)
{
    const std::optional<qsizetype> afterKey = indexAfterKey(key, answer);
    if (!afterKey)
        return std::nullopt;
    qsizetype index = *afterKey;
    while (index < answer.size() && (answer.at(index) == u' ' || answer.at(index) == u'\n'))
        ++index;
    if (index >= answer.size() || answer.at(index) != u'"')
        return std::nullopt;
    QString raw;
    for (++index; index < answer.size(); ++index) {
        const QChar c = answer.at(index);
        if (c == u'\\') {
            raw += c;
            if (index + 1 < answer.size())
                raw += answer.at(++index);
            continue;
        }
        if (c == u'"')
            break;
        raw += c;
    }
    // A raw control character is not valid inside a JSON string.
    for (const QChar c : raw)
        if (c.unicode() < 0x20)
            return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson((u"[\""_s + raw + u"\"]"_s).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1
        || !document.array().at(0).isString())
        return std::nullopt;
    return document.array().at(0).toString();
}

Entries entries(const QString &answer)
{
    const std::optional<qsizetype> afterKey = indexAfterKey(u"entries"_s, answer);
    if (!afterKey)
        return { {}, true };
    qsizetype index = *afterKey;
    if (index >= answer.size())
        return { {}, false };
    // The array starts at the first "[" after the colon; an object closing first means none.
    while (answer.at(index) != u'[') {
        if (answer.at(index) == u'}')
            return { {}, true };
        if (++index >= answer.size())
            return { {}, false };
    }
    ++index;
    if (index >= answer.size())
        return { {}, false };
    if (answer.at(index) == u']')
        return { {}, true };
    Entries result { {}, false };
    while (index < answer.size()) {
        const QChar c = answer.at(index);
        if (c == u']') {
            result.closed = true;
            return result;
        }
        if (c != u'{') {
            ++index;
            continue;
        }
        const std::optional<qsizetype> end = indexAfterObject(index, answer);
        if (!end)
            return result;
        if (std::optional<Item> item = decodedItem(answer.mid(index, *end - index)))
            result.items.append(std::move(*item));
        index = *end;
    }
    return result;
}

} // namespace velmora::TranscriptMergeParser
