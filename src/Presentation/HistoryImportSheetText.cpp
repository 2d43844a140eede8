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
    case Step::files:
        return source ? source->brings : QString();
    }
    return {};
}

QList<HistoryImportSource> offeredSources()
{
    // Only the generic files road is built; the others would be cards that lead nowhere.
    QList<HistoryImportSource> offered;
    if (std::optional<HistoryImportSource> file = HistoryImportSource::withID(u"file"_s))
        offered.append(std::move(*file));
    return offered;
}

QString exportHeading(const HistoryImportSource &source)
{
    return u"How to export from "_s + source.name;
}

QString verifiedLine(const HistoryImportSource &source)
{
    return u"Checked against "_s + source.name + u"'s documentation on "_s + source.verified + u"."_s;
}

QString extensionsLine(const HistoryImportSource &source)
{
    QStringList dotted;
    for (const QString &extension : source.extensions)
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
