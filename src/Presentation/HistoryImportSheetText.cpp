#include "HistoryImportSheetText.h"

#include "Platform/PlatformWording.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace velmora::HistoryImportSheetText {

namespace {

using Step = HistoryImportCoordinator::Step;

} // namespace

QString title(Step step, const std::optional<HistoryImportSource> &source)
{
    switch (step) {
    case Step::source:
        return u"Bring your history"_s;
    case Step::files:
        return source ? u"From "_s + source->name : u"Bring your history"_s;
    }
    return {};
}

QString subtitle(Step step, const std::optional<HistoryImportSource> &source)
{
    switch (step) {
    case Step::source:
        return u"Past meetings from the tool you used before, or your ChatGPT and Claude chats. Nothing leaves "_s
            + PlatformWording::thisComputer() + u"."_s;
    case Step::files: {
        const std::optional<Guide> known = source ? guide(source->id) : std::nullopt;
        return known ? known->brings : QString();
    }
    }
    return {};
}

std::optional<Guide> guide(const QString &sourceID)
{
    if (sourceID != u"file"_s)
        return std::nullopt;
    return Guide { u"doc.text"_s, u"SRT, VTT, TXT with speaker names, Markdown notes, DOCX or PDF — from any tool."_s,
        { u"Drop the files, a folder, or a zip."_s },
        u"A file with no speaker names imports as unattributed speech; recordings are not imported."_s,
        { u"srt"_s, u"vtt"_s, u"txt"_s, u"md"_s, u"docx"_s, u"pdf"_s, u"csv"_s, u"zip"_s }, u"2026-09-04"_s };
}

QList<HistoryImportSource> offeredSources()
{
    QList<HistoryImportSource> offered;
    for (const HistoryImportSource &source : HistoryImportSource::all())
        if (guide(source.id))
            offered.append(source);
    return offered;
}

QString exportHeading(const HistoryImportSource &source)
{
    return u"How to export from "_s + source.name;
}

QString verifiedLine(const HistoryImportSource &source, const Guide &guide)
{
    return u"Checked against "_s + source.name + u"'s documentation on "_s + guide.verified + u"."_s;
}

QString extensionsLine(const Guide &guide)
{
    QStringList dotted;
    for (const QString &extension : guide.extensions)
        dotted.append(u"."_s + extension);
    return dotted.join(u"  "_s);
}

QString dropPrompt(qsizetype queued)
{
    return queued == 0 ? u"Drop files, a folder or a zip here"_s : u"Drop more, or continue"_s;
}

bool isFolder(const QUrl &url)
{
    return url.path().endsWith(u'/');
}

QString entryName(const QUrl &url)
{
    QString path = url.path();
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? url.toDisplayString() : name;
}

} // namespace velmora::HistoryImportSheetText
