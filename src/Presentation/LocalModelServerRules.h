#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// The texts and states of the local model server rows.
namespace LocalModelServerRules {

// The text at the end of the check row: the problem (a warning), else what the last check found.
struct Status
{
    QString text;
    bool problem = false;
    friend bool operator==(const Status &, const Status &) = default;
};
// `labels` are the found models' short names, in order.
Status status(const std::optional<QString> &problem, const QStringList &labels);

QString checkButtonTitle(bool checking); // "Check connection", "Checking…"
// Shown under the address while the switch is on and the typed address is not this computer.
bool showsRemoteWarning(bool enabled, const QString &typedAddress);
QString remoteWarning();

// The host a check of `address` would reach when it is not this computer, for the one-time
// confirmation; none for a loopback address. An address without a scheme is read as http.
std::optional<QString> remoteHost(const QString &address);
QString remoteConfirmationTitle(const QString &host);
QString remoteConfirmationText(const QString &host);
// Why a check of an unconfirmed remote address sent nothing.
QString unconfirmedRemoteProblem(const QString &host);

} // namespace LocalModelServerRules

} // namespace velmora
