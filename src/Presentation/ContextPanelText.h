#pragma once

#include <QString>

namespace velmora::ContextPanelText {

// "12 files · 3 left out": the folder's file count, then how many names its scan left out.
QString folderSubtitle(qsizetype files, qsizetype skipped);

// The file importer's failure line, by whether it picked a folder.
QString importerFailure(bool folderMode, const QString &reason);

QString clearTitle();
QString clearMessage();

} // namespace velmora::ContextPanelText
