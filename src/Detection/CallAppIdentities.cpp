#include "CallAppIdentities.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace velmora::CallAppIdentities {

const QList<Row> &rows()
{
    // Apps with no Linux build (FaceTime, Safari, Arc, the Apple players) keep their row so the
    // table lists every identifier the detector names.
    static const QList<Row> table = {
        // meeting and chat apps
        { u"us.zoom.xos"_s, { u"Zoom"_s, u"zoom"_s }, { u"zoom"_s, u"ZoomLauncher"_s }, { u"us.zoom.Zoom"_s } },
        { u"com.microsoft.teams"_s, { u"teams"_s }, { u"teams"_s }, { u"com.microsoft.Teams"_s } },
        { u"com.microsoft.teams2"_s, { u"teams-for-linux"_s }, { u"teams-for-linux"_s },
            { u"com.github.IsmaelMartinez.teams_for_linux"_s } },
        { u"com.webex.meetingmanager"_s, { u"webex"_s }, { u"CiscoCollabHost"_s, u"webex"_s }, {} },
        { u"com.cisco.webexmeetingsapp"_s, {}, {}, {} },
        { u"com.hnc.Discord"_s, { u"discord"_s }, { u"Discord"_s, u"discord"_s }, { u"com.discordapp.Discord"_s } },
        { u"com.tinyspeck.slackmacgap"_s, { u"slack"_s }, { u"slack"_s }, { u"com.slack.Slack"_s } },
        { u"com.apple.FaceTime"_s, {}, {}, {} },
        { u"net.whatsapp.WhatsApp"_s, { u"whatsapp-for-linux"_s, u"whatsapp-desktop-linux"_s },
            { u"whatsapp-for-linux"_s, u"whatsapp-desktop-linux"_s },
            { u"com.github.eneshecan.WhatsAppForLinux"_s, u"io.github.mimbrero.WhatsAppDesktop"_s } },
        { u"ru.keepcoder.Telegram"_s, {}, {}, {} },
        { u"com.tdesktop.Telegram"_s, { u"org.telegram.desktop"_s, u"telegramdesktop"_s },
            { u"telegram-desktop"_s, u"Telegram"_s }, { u"org.telegram.desktop"_s } },
        { u"org.whispersystems.signal-desktop"_s, { u"signal-desktop"_s }, { u"signal-desktop"_s },
            { u"org.signal.Signal"_s } },
        { u"com.viber.osx"_s, { u"viber"_s }, { u"Viber"_s }, { u"com.viber.Viber"_s } },
        { u"com.skype.skype"_s, { u"skypeforlinux"_s }, { u"skypeforlinux"_s }, { u"com.skype.Client"_s } },
        // browsers; Chromium counts with Chrome, its open-source base
        { u"com.google.Chrome"_s, { u"google-chrome"_s, u"chromium"_s, u"chromium-browser"_s },
            { u"chrome"_s, u"google-chrome"_s, u"chromium"_s, u"chromium-browser"_s },
            { u"com.google.Chrome"_s, u"org.chromium.Chromium"_s } },
        { u"com.google.Chrome.beta"_s, { u"google-chrome-beta"_s }, {}, {} },
        { u"com.google.Chrome.canary"_s, { u"google-chrome-unstable"_s }, {}, { u"com.google.ChromeDev"_s } },
        { u"com.apple.Safari"_s, {}, {}, {} },
        { u"com.apple.SafariTechnologyPreview"_s, {}, {}, {} },
        { u"org.mozilla.firefox"_s, { u"firefox"_s, u"firefox-esr"_s },
            { u"firefox"_s, u"firefox-esr"_s, u"firefox-bin"_s }, { u"org.mozilla.firefox"_s } },
        { u"org.mozilla.firefoxdeveloperedition"_s, { u"firefox-developer-edition"_s }, {}, {} },
        { u"com.microsoft.edgemac"_s, { u"microsoft-edge"_s }, { u"msedge"_s, u"microsoft-edge"_s },
            { u"com.microsoft.Edge"_s } },
        { u"company.thebrowser.Browser"_s, {}, {}, {} },
        { u"com.brave.Browser"_s, { u"brave-browser"_s }, { u"brave"_s, u"brave-browser"_s },
            { u"com.brave.Browser"_s } },
        { u"com.vivaldi.Vivaldi"_s, { u"vivaldi-stable"_s }, { u"vivaldi-bin"_s, u"vivaldi"_s },
            { u"com.vivaldi.Vivaldi"_s } },
        { u"com.operasoftware.Opera"_s, { u"opera"_s }, { u"opera"_s }, { u"com.opera.Opera"_s } },
        // music, video and podcast players
        { u"com.apple.Music"_s, { u"org.gnome.Rhythmbox3"_s, u"org.gnome.Music"_s, u"org.kde.elisa"_s, u"lollypop"_s },
            { u"rhythmbox"_s, u"gnome-music"_s, u"elisa"_s, u"lollypop"_s, u"audacious"_s, u"strawberry"_s },
            { u"org.gnome.Rhythmbox3"_s, u"org.gnome.Music"_s, u"org.kde.elisa"_s, u"org.gnome.Lollypop"_s } },
        { u"com.spotify.client"_s, { u"spotify"_s, u"com.spotify.Client"_s }, { u"spotify"_s },
            { u"com.spotify.Client"_s } },
        { u"com.apple.TV"_s, { u"org.xbmc.kodi"_s, u"kodi"_s }, { u"kodi"_s, u"kodi.bin"_s }, { u"tv.kodi.Kodi"_s } },
        { u"com.apple.QuickTimePlayerX"_s, { u"org.gnome.Totem"_s, u"org.kde.haruna"_s, u"org.kde.dragonplayer"_s },
            { u"totem"_s, u"haruna"_s, u"dragon"_s, u"parole"_s, u"smplayer"_s },
            { u"org.gnome.Totem"_s, u"org.kde.haruna"_s } },
        { u"org.videolan.vlc"_s, { u"vlc"_s, u"org.videolan.VLC"_s }, { u"vlc"_s }, { u"org.videolan.VLC"_s } },
        { u"com.colliderli.iina"_s, { u"mpv"_s, u"io.github.celluloid_player.Celluloid"_s },
            { u"mpv"_s, u"celluloid"_s }, { u"io.mpv.Mpv"_s, u"io.github.celluloid_player.Celluloid"_s } },
        { u"com.apple.podcasts"_s, { u"org.gnome.Podcasts"_s, u"gpodder"_s, u"org.kde.kasts"_s },
            { u"gnome-podcasts"_s, u"gpodder"_s, u"kasts"_s }, { u"org.gnome.Podcasts"_s, u"org.kde.kasts"_s } },
        // apps whose windows list meetings without being one
        { u"ai.fireflies.desktop"_s, {}, {}, {} },
        { u"ai.fireflies.fireflies"_s, {}, {}, {} },
        { u"com.fireflies.app"_s, {}, {}, {} },
        { u"ai.otter.otter"_s, {}, {}, {} },
        { u"com.otter.desktop"_s, {}, {}, {} },
        { u"ai.fathom.app"_s, {}, {}, {} },
        { u"com.granola.granola"_s, {}, {}, {} },
        { u"tv.tldv.app"_s, {}, {}, {} },
        { u"ai.read.read"_s, {}, {}, {} },
        { u"notion.id"_s, { u"notion-app"_s }, { u"notion-app"_s }, {} },
        { u"com.notion.desktop"_s, {}, {}, {} },
        { u"com.apple.iCal"_s, { u"org.gnome.Calendar"_s, u"org.kde.korganizer"_s },
            { u"gnome-calendar"_s, u"korganizer"_s }, { u"org.gnome.Calendar"_s } },
        { u"com.flexibits.fantastical2.mac"_s, {}, {}, {} },
        { u"com.microsoft.Outlook"_s, {}, {}, {} },
        { u"com.readdle.smartemail-Mac"_s, {}, {}, {} },
    };
    return table;
}

std::optional<QString> bundleID(const QString &linuxIdentity)
{
    static const QHash<QString, QString> index = [] {
        QHash<QString, QString> result;
        for (const Row &row : rows()) {
            for (const QStringList *list : { &row.desktopFileIDs, &row.binaryNames, &row.flatpakIDs }) {
                for (const QString &identity : *list) {
                    if (!result.contains(identity.toLower())) // the first row wins a clash
                        result.insert(identity.toLower(), row.bundleID);
                }
            }
        }
        return result;
    }();
    if (linuxIdentity.isEmpty())
        return std::nullopt;
    const QString key = linuxIdentity.toLower();
    auto it = index.constFind(key);
    // "org.telegram.desktop" is an id of its own; a file name ending in ".desktop" names its id.
    if (it == index.cend() && key.endsWith(u".desktop"_s))
        it = index.constFind(key.chopped(8));
    return it == index.cend() ? std::nullopt : std::optional<QString>(*it);
}

QString bundleID(const QStringList &identities)
{
    for (const QString &identity : identities) {
        if (auto known = bundleID(identity))
            return *known;
    }
    for (const QString &identity : identities) {
        if (!identity.isEmpty())
            return identity;
    }
    return {};
}

} // namespace velmora::CallAppIdentities
