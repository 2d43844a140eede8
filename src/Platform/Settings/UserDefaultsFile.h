#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QVariantMap>

#include <optional>

namespace velmora::UserDefaultsFile {

// What a defaults file holds: the entries read, and those this build cannot read, kept as they
// were so a write puts them back.
struct Contents
{
    QVariantMap values;
    QJsonObject unreadable;
    bool operator==(const Contents &) const = default;
};

// None when the bytes are not one JSON object.
std::optional<Contents> decode(const QByteArray &bytes);
// The file's text: every value in its tagged form, beside the unreadable entries.
QByteArray encode(const Contents &contents);

} // namespace velmora::UserDefaultsFile
