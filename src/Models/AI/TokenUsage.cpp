#include "TokenUsage.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// A usage object of four optional integers; none when a present key is not one.
std::optional<TokenUsage> usageOf(const QJsonObject &usage)
{
    TokenUsage result;
    const std::pair<QString, qint64 TokenUsage::*> keys[] = {
        { u"input_tokens"_s, &TokenUsage::inputTokens },
        { u"output_tokens"_s, &TokenUsage::outputTokens },
        { u"cache_creation_input_tokens"_s, &TokenUsage::cacheCreationTokens },
        { u"cache_read_input_tokens"_s, &TokenUsage::cacheReadTokens },
    };
    for (const auto &[key, field] : keys) {
        const QJsonValue value = usage.value(key);
        if (value.isUndefined() || value.isNull())
            continue;
        if (!value.isDouble())
            return std::nullopt;
        // A count is a whole number from 0 to 2^53; converting anything past the 64-bit range
        // would be undefined.
        const double number = value.toDouble();
        if (!(number >= 0 && number <= 9007199254740992.0) || number != std::floor(number))
            return std::nullopt;
        result.*field = qint64(number);
    }
    return result;
}

// Absent or null: none; an object: its counts; anything else fails the payload.
bool readUsage(const QJsonValue &value, std::optional<TokenUsage> &out)
{
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isObject())
        return false;
    out = usageOf(value.toObject());
    return out.has_value();
}

} // namespace

std::optional<TokenUsage> TokenUsage::parse(const QByteArray &payload)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    std::optional<TokenUsage> inner;
    const QJsonValue message = root.value(u"message"_s);
    if (!message.isUndefined() && !message.isNull()) {
        if (!message.isObject() || !readUsage(message.toObject().value(u"usage"_s), inner))
            return std::nullopt;
    }
    std::optional<TokenUsage> top;
    if (!readUsage(root.value(u"usage"_s), top))
        return std::nullopt;
    return inner ? inner : top;
}

} // namespace velmora
