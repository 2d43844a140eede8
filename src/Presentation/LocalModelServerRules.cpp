#include "Presentation/LocalModelServerRules.h"

#include "Config/ConfigSelection.h"
#include "Platform/PlatformWording.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace velmora::LocalModelServerRules {

Status status(const std::optional<QString> &problem, const QStringList &labels)
{
    if (problem)
        return { *problem, true };
    if (labels.isEmpty())
        return {};
    if (labels.size() == 1)
        return { u"1 model loaded: "_s + labels.first(), false };
    return { QString::number(labels.size()) + u" models loaded"_s, false };
}

QString checkButtonTitle(bool checking)
{
    return checking ? u"Checking…"_s : u"Check connection"_s;
}

bool showsRemoteWarning(bool enabled, const QString &typedAddress)
{
    return enabled && !Config::isLoopback(typedAddress);
}

QString remoteWarning()
{
    return u"That address isn't "_s + PlatformWording::thisComputer() + u", so meeting text will leave it."_s;
}

std::optional<QString> remoteHost(const QString &address)
{
    // The request's own URL, so the host asked about is the one the check would reach.
    const QUrl url = Config::lmStudioURL(u"models"_s, address);
    if (Config::isLoopback(url.toString()))
        return std::nullopt;
    return url.host().toLower();
}

QString remoteConfirmationTitle(const QString &host)
{
    return u"Use the model server at "_s + host + u"?"_s;
}

QString remoteConfirmationText(const QString &host)
{
    return host + u" isn't "_s + PlatformWording::thisComputer()
        + u". While a model there is chosen, meeting text is sent to it. Brindove asks once per address until it "
          u"quits."_s;
}

QString unconfirmedRemoteProblem(const QString &host)
{
    return u"Not checked: sending meeting text to "_s + host + u" wasn't confirmed."_s;
}

} // namespace velmora::LocalModelServerRules
