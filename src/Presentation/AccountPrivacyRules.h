#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

// The texts and states of the Account & Privacy page, decided apart from any window.
namespace velmora::AccountPrivacyRules {

// The account row's title: "Account" signed out, "Signed in" without an address, else
// "Signed in · " and the address as stored.
QString accountTitle(bool connected, const QString &email);
QString accountSymbol(bool connected);
// Without an account backend there is nothing to sign in to: the caption says where answers come from.
QString accountCaption(bool backendAvailable, bool connected);

// What the account row offers: a text where the build has no account backend, else the button
// that fits the session.
enum class AccountControl { unavailable, signOut, signIn };
AccountControl accountControl(bool backendAvailable, bool connected);

// Why a row that acts on the account cannot act now; empty when it can.
struct AccountGate
{
    bool backendAvailable = false;
    // An account owner id could be derived from the stored session.
    bool hasAccountOwner = false;
};
// Account deletion belongs to the account subsystem, which this build does not carry, so the
// row always says why it waits.
QString accountDeletionReason(const AccountGate &gate);
// The delete-account row: its explanation and which of its controls it shows.
struct DeletionRow
{
    QString reason;
    bool canDelete = false;
    bool canRefreshIdentity = false;
};
DeletionRow deletionRow(const QString &gateReason, bool deletionOffered, bool identityRefreshOffered);
QString syncedCopiesReason(const AccountGate &gate);

// "Empty", "1 conversation", "2 conversations".
QString chatArchiveCountText(qint64 count);
// "3 from Granola · Dec 19, 2026, 4:18 AM": the batch's items, its tool's name and when it began,
// in the given locale's abbreviated date and short time.
QString lastImportText(qint64 items, const QString &tool, const QDateTime &startedAt, const QLocale &locale = {});

struct ConsentRow
{
    QString title;
    QString symbol;
    QString caption;
    bool canRevoke = false;
};
ConsentRow consentRow(bool affirmed);

// The usage section's caption: a build with no backend to send to says that nothing is sent.
QString analyticsCaption(bool backendConfigured);

// The forwarding switch's caption, which follows the sharing switch.
QString forwardingCaption(bool shareAnalytics);

// The connected outside apps a diagnostics bundle names, in order.
QStringList connectedAppNames(bool googleConnected);

} // namespace velmora::AccountPrivacyRules
