/*
 * Words the folder line, the importer's failures and the question asked before clearing, from the
 * arguments alone.
 */
#include "Presentation/ContextPanelText.h"

using namespace Qt::StringLiterals;

namespace velmora::ContextPanelText {

QString folderSubtitle(qsizetype files, qsizetype skipped)
{
    // Only 1 takes the singular, so an empty folder reads "0 files"; the left-out part is added
    // for positive counts alone.
    QString text = QString::number(files) + (files == 1 ? u" file"_s : u" files"_s);
    if (skipped > 0)
        text += u" · "_s + QString::number(skipped) + u" left out"_s;
    return text;
}

QString importerFailure(bool folderMode, const QString &reason)
{
    return (folderMode ? u"Could not attach folder: "_s : u"Import failed: "_s) + reason;
}

QString clearTitle()
{
    return u"Clear this call's context?"_s;
}

QString clearMessage()
{
    return u"This removes every attached file and folder and deletes the notes you typed. Folders stay removed "
           u"after a relaunch, and there is no undo."_s;
}

} // namespace velmora::ContextPanelText
