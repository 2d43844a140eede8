#pragma once

#include "Platform/Async/Task.h"
#include "Platform/Settings/UserDefaults.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace velmora {

// The answer to the one question after the user's first real call: a rating, an optional note
// and e-mail address, kept in one slot ("feedback.firstMeeting.response") and marked sent once
// the uploader delivered it (or gave it up for good).
namespace FirstMeetingPrompt {

enum class Rating {
    good,
    bad,
};

struct Response
{
    Rating rating = Rating::good;
    std::optional<QString> note;
    std::optional<QString> email;
    QDateTime at;
    std::optional<QDateTime> sentAt;

    bool operator==(const Response &) const = default;
    // Keys "rating", "note", "email", "at", "sentAt"; the optional ones left out when absent;
    // times as seconds since 2001-01-01 UTC.
    QByteArray toJson() const;
    // None without a known rating or a numeric "at".
    static std::optional<Response> fromJson(const QByteArray &json);
};

QString rawValue(Rating rating);

// Stores a new answer (note and e-mail trimmed, absent when blank), replacing any earlier one,
// and sets the asked flag.
void record(UserDefaults &defaults, Rating rating, const std::optional<QString> &note,
    const std::optional<QString> &email, const QDateTime &at);
// The answer in the slot; none when it is empty or unreadable.
std::optional<Response> stored(const UserDefaults &defaults);
// stored() while it is not marked sent.
std::optional<Response> unsent(const UserDefaults &defaults);
// Stamps the stored answer as sent; an empty or unreadable slot is left as it is.
void markSent(UserDefaults &defaults, const QDateTime &at);

} // namespace FirstMeetingPrompt

// Delivers the unsent first-meeting answer to <backend>/api/feedback, one attempt per call and
// one call at a time. A 2xx answer marks it sent; a client error other than 429 gives it up
// (logged once); anything else leaves it for the next flush.
namespace FeedbackUploader {

struct Options
{
    QString baseURL; // Config::backendBaseURL(); blank sends nothing
    std::optional<QString> appVersion;
    std::chrono::milliseconds timeout { 15'000 };
};

// True only when the backend accepted the answer. False without a request when there is no
// unsent answer, no usable base URL, or another flush is still under way.
QCoro::Task<bool> flush(TaskContext context, UserDefaults defaults, QNetworkAccessManager &session, Options options);

} // namespace FeedbackUploader

} // namespace velmora
