#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// A step up or down the ladder of on-device models and what it costs and gains.
namespace LocalRecognitionBoost {

// "base", "small", "large-v3-v20240930": lightest first.
const QStringList &ladder();

struct Upgrade
{
    QString currentModel;
    QString targetModel;
    QString targetTitle;
    QString approxDownload;
    bool targetDownloaded = false;

    QString caution() const;
    friend bool operator==(const Upgrade &, const Upgrade &) = default;
};

struct Downgrade
{
    QString currentModel;
    QString targetModel;
    QString targetTitle;

    QString caution() const;
    friend bool operator==(const Downgrade &, const Downgrade &) = default;
};

// The next lighter model ("large-v3" read as the large model); none from the lightest rung or
// an id off the ladder.
std::optional<Downgrade> previousStep(const QString &model);

} // namespace LocalRecognitionBoost

} // namespace velmora
