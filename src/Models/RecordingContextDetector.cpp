#include "RecordingContextDetector.h"

#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::RecordingContextDetector {

namespace {

const QStringList &videoSites()
{
    static const QStringList keywords = { u"youtube"_s, u"youtu.be"_s, u"vimeo"_s, u"udemy"_s, u"coursera"_s,
        u"pluralsight"_s, u"skillshare"_s, u"khan academy"_s };
    return keywords;
}

const QStringList &tutorialWords()
{
    static const QStringList keywords = { u"tutorial"_s, u"how to"_s, u"how-to"_s, u"walkthrough"_s, u"step by step"_s,
        u"course"_s, u"lesson"_s, u"codelab"_s, u"workshop"_s, u"implement"_s };
    return keywords;
}

const QStringList &podcastWords()
{
    static const QStringList keywords = { u"podcast"_s, u"episode"_s, u"hosted by"_s };
    return keywords;
}

const QStringList &interviewWords()
{
    static const QStringList keywords = { u"interview"_s, u"q&a"_s, u"q & a"_s };
    return keywords;
}

const QStringList &lectureWords()
{
    static const QStringList keywords = { u"lecture"_s, u"classroom"_s, u"seminar"_s, u"webinar"_s };
    return keywords;
}

const QStringList &presentationWords()
{
    static const QStringList keywords = { u"presentation"_s, u"keynote"_s, u"product demo"_s, u"demo day"_s };
    return keywords;
}

// Application identities, one row per kind of app: the macOS bundle id the lists were first
// written with, next to the Linux desktop-file ids and binary names of the same apps. All lower
// case; the app text is lower-cased before the substring test.
struct AppIdentityRow
{
    QString macOS;
    QStringList linux;
};

QStringList flattened(const QList<AppIdentityRow> &rows)
{
    QStringList keywords;
    for (const AppIdentityRow &row : rows) {
        keywords << row.macOS;
        keywords << row.linux;
    }
    return keywords;
}

const QStringList &podcastApps()
{
    static const QStringList keywords = flattened({
        { u"com.apple.podcasts"_s,
            { u"gpodder"_s, u"org.kde.kasts"_s, u"kasts"_s, u"com.github.needleandthread.vocal"_s } },
        // Any app whose identity or name says so, on every platform (GNOME Podcasts is "org.gnome.podcasts").
        { u"podcast"_s, {} },
    });
    return keywords;
}

const QStringList &mediaPlayers()
{
    static const QStringList keywords = flattened({
        { u"com.apple.quicktimeplayerx"_s,
            { u"org.gnome.totem"_s, u"totem"_s, u"org.kde.dragonplayer"_s, u"org.kde.haruna"_s, u"haruna"_s,
                u"org.xfce.parole"_s, u"parole"_s, u"smplayer"_s } },
        { u"org.videolan.vlc"_s, { u"vlc"_s } },
        { u"com.colliderli.iina"_s,
            { u"io.mpv.mpv"_s, u"mpv"_s, u"io.github.celluloid_player.celluloid"_s, u"celluloid"_s } },
        { u"com.apple.tv"_s, { u"org.xbmc.kodi"_s, u"kodi"_s } },
    });
    return keywords;
}

bool matches(const QStringList &keywords, const QString &text)
{
    for (const QString &keyword : keywords) {
        if (text.contains(keyword))
            return true;
    }
    return false;
}

QStringList lowercasedAll(const QStringList &texts)
{
    QStringList result;
    result.reserve(texts.size());
    for (const QString &text : texts)
        result << text::lowercased(text);
    return result;
}

} // namespace

RecordingContextKind infer(
    const QStringList &windowTitles, const QStringList &bundleIdentifiers, const QStringList &applicationNames)
{
    // The separator keeps a keyword from spanning two titles.
    const QString titles = lowercasedAll(windowTitles).join(u" \n "_s);
    const QString apps = lowercasedAll(bundleIdentifiers + applicationNames).join(u' ');

    if (matches(videoSites(), titles)) {
        // On a video site the tutorial words win over everything.
        if (matches(tutorialWords(), titles))
            return RecordingContextKind::tutorial;
        if (matches(podcastWords(), titles))
            return RecordingContextKind::podcast;
        if (matches(interviewWords(), titles))
            return RecordingContextKind::interview;
        if (matches(lectureWords(), titles))
            return RecordingContextKind::lecture;
        if (matches(presentationWords(), titles))
            return RecordingContextKind::presentation;
        return RecordingContextKind::lecture;
    }
    if (matches(podcastWords(), titles) || matches(podcastApps(), apps))
        return RecordingContextKind::podcast;
    if (matches(interviewWords(), titles))
        return RecordingContextKind::interview;
    if (matches(lectureWords(), titles))
        return RecordingContextKind::lecture;
    if (matches(tutorialWords(), titles))
        return RecordingContextKind::tutorial;
    if (matches(presentationWords(), titles))
        return RecordingContextKind::presentation;
    // A visible media player with no telling title means a lecture.
    if (matches(mediaPlayers(), apps))
        return RecordingContextKind::lecture;
    return RecordingContextKind::meeting;
}

} // namespace velmora::RecordingContextDetector
