#pragma once

#include "Models/GroundingSourceRead.h"
#include "Models/Integrations/TeamService.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/Settings/UserDefaults.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

class QNetworkAccessManager;

namespace velmora {

// One team-chat message.
struct TeamItem
{
    TeamService service = TeamService::slack;
    QString channel;
    QString author; // the user id, or "bot"
    QString text; // never empty
    QDateTime timestamp; // the epoch when the message has none
};

// What one read needs: the service and its credentials.
struct TeamConnectorReadRequest
{
    TeamService service = TeamService::slack;
    QString slackToken;
    QStringList slackChannelIDs;
    QString confluenceSite; // an https site address, with or without a trailing slash
    QString confluenceEmail;
    QString confluenceToken;
};

// The team sources grounding may read directly, and which of them the user muted (the
// muted-apps list, read at each call).
namespace TeamConnectors {

// The team services set up for reading: none is set up in the app.
QList<TeamService> configured();
// `among`, in order, without the muted ones.
QList<TeamService> researchable(const QList<TeamService> &among, const UserDefaults &defaults);
QList<TeamService> researchable(const UserDefaults &defaults);
// One `muted` row per muted service of `among`, in order.
QList<GroundingSourceRead> mutedReads(const QList<TeamService> &among, const UserDefaults &defaults);

// Slack's Web API host.
QUrl defaultSlackHost();

// The grounding text of one read, at most `cap` characters, or none: the wiki pages that match
// the query (5 at most, 800 characters of each), or the chat messages of the channels, read one
// after another (50 each), that hold a word of the query (12 at most). Marker look-alikes of the
// untrusted-data block are neutralised, since the text goes to the model. Never throws: a failed
// channel or search adds nothing. `slackHost` is where the chat reads go (a loopback peer in tests).
QCoro::Task<std::optional<QString>> search(TaskContext context, TeamConnectorReadRequest request, QString query,
    qsizetype cap, QNetworkAccessManager &session, QUrl slackHost = defaultSlackHost());

// The wiki search URL of a site and query: the site without slashes and blanks at either end,
// then "/wiki/rest/api/content/search?cql=" and the CQL `text ~ "query"` (double quotes dropped
// from the query) as one percent-encoded value, then "&limit=5&expand=body.storage".
QString confluenceSearchURL(const QString &site, const QString &query);

} // namespace TeamConnectors

} // namespace velmora
