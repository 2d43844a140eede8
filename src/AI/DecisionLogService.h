#pragma once

#include "AI/LLMGateway.h"
#include "Config/ConfigEnvironment.h"
#include "Models/AI/CapturedDecision.h"
#include "Models/AI/LedgerDecision.h"
#include "Models/AI/ReplySchema.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

class QDateTime;
class QTimeZone;

class QJsonValue;
class QNetworkAccessManager;

namespace velmora {

class UserDefaults;

// Capturing a decision from a call and the client of the team's decision ledger on the backend.
namespace DecisionLogService {

using CapturedDecision = velmora::CapturedDecision;
using LedgerDecision = velmora::LedgerDecision;

// Why a capture reply could not be read. The diagnosis is for the log and never holds reply text.
class ExtractionError final : public Error
{
public:
    enum class Kind { noJSONObject, proseReply, malformedJSON, blankTitle };
    ExtractionError(Kind kind, qsizetype responseLength, QString field = {});

    Kind kind() const { return m_kind; }
    qsizetype responseLength() const { return m_responseLength; }
    const QString &field() const { return m_field; }
    QString diagnosis() const;

private:
    Kind m_kind;
    qsizetype m_responseLength;
    QString m_field;
};

// Asks the model for the most recent concrete decision of the transcript's last 12,000
// characters; one stricter retry when it answers in prose. None when the transcript is blank
// (no model call) or the model reports no decision. Gateway errors pass through unchanged.
QCoro::Task<std::optional<CapturedDecision>> extract(TaskContext context, QString transcript, QString promptContext,
    QString goal, std::optional<QString> extraGuidance, std::shared_ptr<LLMGateway> gateway, LLMModel model);
// The schema of the capture's reply, as decodeDecision reads it.
const ReplySchema &captureSchema();
// No "{" anywhere in a reply that is not blank.
bool isProse(const QString &reply);
// Reads the object between the first "{" and the last "}" of a reply; none for {"decision":null}.
std::optional<CapturedDecision> decodeDecision(const QString &reply);

// The ledger's own failures: an HTTP status outside 2xx, or a request or answer of the wrong shape.
class LedgerError final : public Error
{
public:
    static LedgerError http(int status, QString body);
    static LedgerError malformed();
    // The request would carry the account token somewhere other than the configured backend.
    static LedgerError refusedEndpoint();

    std::optional<int> status() const { return m_status; }
    const QString &body() const { return m_body; }

private:
    LedgerError(QString message, std::optional<int> status, QString body);
    std::optional<int> m_status;
    QString m_body;
};

// Where ledger requests go. The account token is sent only to the configured backend (https, or
// plain http to this machine as the settings allow for tests), over the pinned session.
struct Backend
{
    Config::Environment environment = Config::Environment::current();
    QNetworkAccessManager *session = nullptr; // BackendPinning::shared() when null
};

// The URL of `path` under `base` when `base` is the configured backend and the connection is
// https (or plain http to this machine, as the settings allow); none otherwise, so no request
// carries the account token anywhere else.
std::optional<QUrl> backendEndpoint(const QString &base, const QString &path, const Config::Environment &environment);

struct Team
{
    QString id;
    QString name;

    bool operator==(const Team &) const = default;
};

// The account lists several teams and none has been chosen for this owner: adopting one
// silently could file decisions in the wrong team's ledger, so the user is asked.
class TeamChoiceNeeded final : public Error
{
public:
    explicit TeamChoiceNeeded(QList<Team> teams);
    const QList<Team> &teams() const { return m_teams; }

private:
    QList<Team> m_teams;
};

// The user-defaults key of the owner's ledger team: "ledger.teamId.owner." and the owner key
// (the trimmed owner id's UTF-8 in unpadded URL-safe Base64).
QString teamIDKey(const QString &ownerID);
// Stores the team the user chose for the owner's decisions.
void chooseTeam(const QString &ownerID, const QString &teamID, UserDefaults defaults);

// The owner's stored team when the backend still lists it, else the only listed one, else a new
// "My Ledger"; the id adopted is stored for the owner. With several teams listed and none stored
// (or the stored one gone), throws TeamChoiceNeeded and stores nothing.
QCoro::Task<Team> ensureTeam(
    TaskContext context, QString base, QString token, QString ownerID, UserDefaults defaults, Backend backend = {});
// Files the decision under the team; the new row's id.
QCoro::Task<QString> logDecision(
    TaskContext context, CapturedDecision decision, QString teamID, QString base, QString token, Backend backend = {});
// Saves an edit of a filed row; a 204 without a body is a saved edit. A row kept locally ("local-"
// id) or an id that cannot be one path segment is refused before sending.
QCoro::Task<void> updateDecision(TaskContext context, QString id, QString title, std::optional<QString> statement,
    QString status, std::optional<QString> rationale, QString base, QString token, Backend backend = {});
// The most recent rows, `limit` clamped to 1...50, in the backend's order.
QCoro::Task<QList<LedgerDecision>> recentDecisions(
    TaskContext context, QString base, QString token, int limit, Backend backend = {});

// A backend row id as the one percent-encoded path segment of a request; none for a locally
// kept row ("local-" id) and for an id that could leave its segment.
std::optional<QString> rowPathSegment(const QString &id);

// The readers of the ledger's replies: the `data` of the envelope {"success": true, "data": …},
// then the listed teams, a created team, a filed row's id, the recent rows. Throw
// LedgerError::malformed for any other shape.
QJsonValue ledgerData(const QByteArray &body);
QList<Team> decodeTeams(const QByteArray &body);
Team decodeTeam(const QByteArray &body);
QString decodeFiledID(const QByteArray &body);
QList<LedgerDecision> decodeDecisions(const QByteArray &body);

// Ids filed this call whose decision's title (any letter case) the server ledger now holds.
QSet<QString> adoptedIDs(
    const QList<LedgerDecision> &server, const QList<LedgerDecision> &local, const QSet<QString> &filedThisCall);
// The one list of the footer and of the saved call: this call's decisions (ids in
// `filedThisCall`) first, then the other server rows; within each, server rows in their order
// before local rows in theirs. A row whose id came earlier is not repeated.
QList<LedgerDecision> mergedDecisions(
    const QList<LedgerDecision> &server, const QList<LedgerDecision> &local, const QSet<QString> &filedThisCall);
// The time a decision is stamped with on this device: ISO-8601 in `zone`'s offset, so that its
// first ten characters are the local day.
QString localStamp(const QDateTime &at, const QTimeZone &zone);

// The prompt block of the team's recent decisions, in the order given, within `cap` characters
// (raised to 400); empty when no row fits or there are none. A row that does not fit ends the
// block, so a later, shorter row never jumps ahead of it.
QString renderForGrounding(const QList<LedgerDecision> &decisions, qsizetype cap);

} // namespace DecisionLogService

} // namespace velmora
