#pragma once

#include "Integrations/HistoryImport/HistoryImportCoordinator.h"

#include <QString>
#include <QStringList>
#include <QUrl>

// The texts of the history import sheet, from the coordinator's step and source.
namespace velmora::HistoryImportSheetText {

QString title(HistoryImportCoordinator::Step step, const std::optional<HistoryImportSource> &source);
QString subtitle(HistoryImportCoordinator::Step step, const std::optional<HistoryImportSource> &source);

// What the sheet tells of the sources it can read here: how to export, what comes with it, the
// file types it takes. Only the generic files source has a guide so far; empty for the others.
struct Guide
{
    QString symbol;
    QString brings;
    QStringList steps;
    QString limits;
    QStringList extensions;
    QString verified;
};
std::optional<Guide> guide(const QString &sourceID);
// The sources the sheet offers, in catalogue order: those with a guide.
QList<HistoryImportSource> offeredSources();

QString exportHeading(const HistoryImportSource &source);
QString verifiedLine(const HistoryImportSource &source, const Guide &guide);
// ".srt  .vtt  …": each extension after a dot, two spaces apart.
QString extensionsLine(const Guide &guide);
QString dropPrompt(qsizetype queued);
// A queued entry as the list names it, and whether it is a folder (its path ends in "/").
QString entryName(const QUrl &url);
bool isFolder(const QUrl &url);

} // namespace velmora::HistoryImportSheetText
