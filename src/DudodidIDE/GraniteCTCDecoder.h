#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace velmora {

// One emitted token with its span in seconds from the start of the decoded audio.
struct GraniteTokenTiming
{
    std::int64_t tokenID = 0;
    QString text; // as the decode function gave it, leading space included
    double start = 0;
    double end = 0;

    QJsonObject toJson() const;
    // None when a key is missing or has the wrong type.
    static std::optional<GraniteTokenTiming> fromJson(const QJsonObject &object);

    friend bool operator==(const GraniteTokenTiming &, const GraniteTokenTiming &) = default;
};

struct GraniteWord
{
    QString text;
    double start = 0;
    double end = 0;

    QJsonObject toJson() const;
    // None when a key is missing or has the wrong type.
    static std::optional<GraniteWord> fromJson(const QJsonObject &object);

    friend bool operator==(const GraniteWord &, const GraniteWord &) = default;
};

// Greedy CTC decoding of per-frame ids: pure functions, safe on any thread.
namespace GraniteCTCDecoder {

// One id per run of equal ids that is not a run of blanks.
QList<std::int64_t> collapse(const QList<std::int64_t> &frameIDs, std::int64_t blankID);

// The tokens `collapse` keeps, each timed by its run of frames (frame k stands for k / frameRate
// seconds). `decodeToken` is called once per emitted token, in order. Empty unless frameRate > 0.
QList<GraniteTokenTiming> tokenTimings(const QList<std::int64_t> &frameIDs, double frameRate, std::int64_t blankID,
    const std::function<QString(std::int64_t)> &decodeToken);

// Words split at the white space inside the token texts; a word's end is moved up to the next
// word's start when that starts within 2 s of it.
QList<GraniteWord> words(const QList<GraniteTokenTiming> &timings);

} // namespace GraniteCTCDecoder

} // namespace velmora
