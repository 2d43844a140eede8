#include "ExactJson.h"

#include "Models/Coding/JsonCoding.h"

#include <QJsonDocument>

#include <nlohmann/json.hpp>

namespace velmora::exactjson {

std::optional<quint64> unsigned64(const QByteArray &bytes, const QString &key)
{
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(bytes.cbegin(), bytes.cend());
    } catch (const nlohmann::json::exception &error) {
        throw DecodingError(DecodingError::Kind::DataCorrupted, {}, QString::fromUtf8(error.what()));
    }
    if (!document.is_object())
        throw DecodingError(DecodingError::Kind::TypeMismatch, {}, QStringLiteral("expected an object"));
    const auto found = document.find(key.toStdString());
    if (found == document.end() || found->is_null())
        return std::nullopt;
    // The parser keeps non-negative whole numbers as unsigned; negative ones, fractions, exponents
    // and anything beyond 2^64 - 1 come out as other kinds.
    if (found->is_number_unsigned())
        return found->get<std::uint64_t>();
    if (found->is_number_integer() && found->get<std::int64_t>() == 0)
        return 0; // "-0"
    throw DecodingError(found->is_number() ? DecodingError::Kind::DataCorrupted : DecodingError::Kind::TypeMismatch,
        key, QStringLiteral("expected an unsigned 64-bit integer"));
}

std::optional<QByteArray> withUnsigned64(const QJsonObject &object, const QString &key, quint64 value)
{
    try {
        const QByteArray plain = QJsonDocument(object).toJson(QJsonDocument::Compact);
        nlohmann::json document = nlohmann::json::parse(plain.cbegin(), plain.cend());
        document[key.toStdString()] = std::uint64_t(value);
        const std::string text = document.dump();
        return QByteArray(text.data(), qsizetype(text.size()));
    } catch (const nlohmann::json::exception &) {
        return std::nullopt;
    }
}

} // namespace velmora::exactjson
