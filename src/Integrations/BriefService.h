#pragma once

#include "Models/MeetingBrief.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace velmora {

struct UpcomingMeeting;

// The backend's pre-call brief: the meeting, an optional agenda and the texts recalled for it go
// to "/api/brief" with the account's token; the reply is the brief to show.
namespace BriefService {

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

// Why the backend gave no brief. Transport failures and cancellation pass through as they are.
class Failure final : public Error
{
public:
    enum class Kind { http, notConfigured, malformed };

    static Failure http(int status);
    static Failure notConfigured();
    static Failure malformed();

    Kind kind() const { return m_kind; }
    // The reply's status for `http`.
    std::optional<int> status() const { return m_status; }
    bool operator==(const Failure &other) const { return m_kind == other.m_kind && m_status == other.m_status; }

private:
    Failure(Kind kind, std::optional<int> status, QString description);
    Kind m_kind;
    std::optional<int> m_status;
};

// The brief is wanted before the meeting starts: a slow backend is given up sooner than others.
inline constexpr std::chrono::milliseconds requestTimeout { 12'000 };

// `base` with one trailing "/" dropped, followed by "/api/brief". None when that is empty, forms
// no URL, or could not carry the account token (only https, or plain http to this machine).
std::optional<QUrl> endpoint(const QString &base);

// {"eventId", "title", "startsAt" (UTC, whole seconds, "Z"), "attendees", "agendaText" when
// given, "sources"}.
QByteArray requestBody(
    const UpcomingMeeting &meeting, const std::optional<QString> &agendaText, const QList<Source> &sources);

// The reply's brief; throws Failure::malformed for anything that is not a brief reply.
BriefResponse decodeResponse(const QByteArray &body);

// Posts the request over `session` (the pinned backend session in the app). Throws
// Failure::notConfigured before sending anything when there is no usable endpoint,
// Failure::http for a status outside 2xx, Failure::malformed for an unreadable reply, and the
// transport's own errors (a time-out among them) unchanged.
QCoro::Task<BriefResponse> brief(TaskContext context, UpcomingMeeting meeting, std::optional<QString> agendaText,
    QList<Source> sources, QString base, QString token, QNetworkAccessManager &session,
    std::chrono::milliseconds timeout = requestTimeout);

} // namespace BriefService

} // namespace velmora
