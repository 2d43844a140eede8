#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace velmora::BriefService {

// One labelled text a pre-call brief is built from.
struct Source
{
    QString server; // the label: "prior-meetings", "open-commitments", ...
    QString text;
    std::optional<QString> readFor;

    // As the backend brief's "sources" array holds it; "readFor" only when present.
    QJsonObject toJson() const;
    bool operator==(const Source &) const = default;
};

} // namespace velmora::BriefService
