/*
 * Turns plain flags, counts and dates into the wording, symbols and row states of the page,
 * without reading a store or keeping anything between calls. AccountPrivacySettingsFacade gathers
 * the live values and passes them in, so the same arguments give the same answer apart from the
 * locale's formats and time zone. Where several conditions hold at once, the order of the checks
 * decides: a build without an account backend is answered first, then the lack of an account, and
 * only then the finer cases.
 */
#include "Presentation/AccountPrivacyRules.h"

#include "Platform/PlatformWording.h"

using namespace Qt::StringLiterals;

namespace velmora::AccountPrivacyRules {

namespace {

// The locale's long date without its weekday and with the month abbreviated ("MMM d, yyyy").
QString abbreviatedDateFormat(const QLocale &locale)
{
    QString format = locale.dateFormat(QLocale::LongFormat);
    // Longest pattern first, so that the comma and space go with the weekday: "dddd, MMMM d, yyyy"
    // becomes "MMMM d, yyyy" here and "MMM d, yyyy" after the next step. Removing the bare "dddd"
    // first would leave ", " at the front.
    format.remove(u"dddd, "_s).remove(u"dddd "_s).remove(u"dddd"_s);
    format.replace(u"MMMM"_s, u"MMM"_s);
    // A weekday at the end of a locale's format leaves its leading space behind.
    return format.trimmed();
}

} // namespace

QString accountTitle(bool connected, const QString &email)
{
    if (!connected)
        return u"Account"_s;
    if (email.isEmpty())
        return u"Signed in"_s;
    return u"Signed in · "_s + email;
}

QString accountSymbol(bool connected)
{
    return connected ? u"checkmark.seal.fill"_s : u"person.crop.circle"_s;
}

QString accountCaption(bool backendAvailable, bool connected)
{
    if (!backendAvailable)
        return u"This build has no account backend: answers come from the providers whose API keys you save "
               u"under AI, or from a local model server."_s;
    return connected ? u"Managed AI models and Decision Ledger sync are available on this account."_s
                     : u"Sign in to use managed AI models and sync your Decision Ledger."_s;
}

AccountControl accountControl(bool backendAvailable, bool connected)
{
    // Checked before the session, so a build without a backend offers no button even when
    // connected is true.
    if (!backendAvailable)
        return AccountControl::unavailable;
    return connected ? AccountControl::signOut : AccountControl::signIn;
}

QString accountDeletionReason(const AccountGate &gate)
{
    if (!gate.backendAvailable)
        return u"This build has no account backend, so there is no account to delete."_s;
    if (!gate.hasAccountOwner)
        return u"Sign in to delete your account."_s;
    // Reached when both gate conditions hold, so this function never answers with an empty text;
    // deletionRow uses the text only when neither of its offers applies.
    return u"Refresh your sign-in before deleting the account."_s;
}

DeletionRow deletionRow(const QString &gateReason, bool deletionOffered, bool identityRefreshOffered)
{
    // Deletion wins over the identity refresh when both are offered, so the row shows at most one
    // of the two controls. The values follow the order of DeletionRow: reason, canDelete,
    // canRefreshIdentity.
    if (deletionOffered)
        return { {}, true, false };
    if (identityRefreshOffered)
        return { u"Refresh your sign-in to confirm this account before deleting it."_s, false, true };
    return { gateReason, false, false };
}

QString syncedCopiesReason(const AccountGate &gate)
{
    if (!gate.backendAvailable)
        return u"This build has no account backend, so no meeting copies are synced."_s;
    if (!gate.hasAccountOwner)
        return u"Sign in to delete the meeting copies synced to your account."_s;
    return {};
}

QString chatArchiveCountText(qint64 count)
{
    // A negative count also reads as empty.
    if (count <= 0)
        return u"Empty"_s;
    // The number is written without the locale's digit grouping: 1200 gives "1200 conversations".
    return QString::number(count) + (count == 1 ? u" conversation"_s : u" conversations"_s);
}

QString lastImportText(qint64 items, const QString &tool, const QDateTime &startedAt, const QLocale &locale)
{
    // Converted once, before the date and the time are taken apart, so both belong to the same
    // local day: 23:30 UTC on Dec 18 reads as Dec 19, 1:30 in a zone two hours ahead.
    const QDateTime local = startedAt.toLocalTime();
    return QString::number(items) + u" from "_s + tool + u" · "_s
        + locale.toString(local.date(), abbreviatedDateFormat(locale)) + u", "_s
        + locale.toString(local.time(), QLocale::ShortFormat);
}

ConsentRow consentRow(bool affirmed)
{
    // Only the affirmed row can be revoked; the flag closes each of the two results.
    if (affirmed)
        return { u"Consent affirmed"_s, u"checkmark.shield"_s,
            u"You affirmed responsibility for participant consent before your first recording. Revoking shows the "
            u"consent screen again next time."_s,
            true };
    return { u"Not yet affirmed"_s, u"shield"_s,
        u"Brindove will ask you to affirm responsibility for participant consent before your first recording."_s,
        false };
}

QString analyticsCaption(bool backendConfigured)
{
    if (!backendConfigured)
        return u"This build has no Brindove server, so no usage data is sent, whatever you choose here. The "_s
               u"choice is kept for a build that has one."_s;
    return u"Anonymous, cookieless product events (which screens you reach, which actions you run) — no account, "_s
           u"no meeting content, no cross-app tracking. Helps us see where the app helps or gets in the way. Turn "_s
           u"off to send nothing."_s;
}

QString forwardingCaption(bool shareAnalytics)
{
    // The forwarding text is shown only while sharing is on, matching setShareAnalytics, which
    // clears forwarding when sharing is switched off.
    if (!shareAnalytics)
        return u"Unavailable while usage data sharing is off."_s;
    return u"Off by default. When on, the same anonymous events are forwarded by our server — never by code on "_s
        + PlatformWording::yourComputer()
        + u" — with an opaque account id so we can see how a person's use changes over time. Your IP address is "
          u"never disclosed to either company."_s;
}

QStringList connectedAppNames(bool googleConnected)
{
    // The team sources (Slack, Confluence) follow once one can be set up for reads.
    return googleConnected ? QStringList { u"Google"_s } : QStringList {};
}

} // namespace velmora::AccountPrivacyRules
