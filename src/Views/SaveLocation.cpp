/*
 * Runs a save dialog until the user answers and returns the chosen path without writing anything.
 */
#include "Views/SaveLocation.h"

#include <QFileDialog>

using namespace Qt::StringLiterals;

namespace velmora {

QString askSaveLocation(
    QWidget *parent, const QString &title, const QString &filter, const QString &suffix, const QString &proposedName)
{
    QFileDialog dialog(parent, title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setLabelText(QFileDialog::Accept, u"Save"_s);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(suffix);
    dialog.selectFile(proposedName);
    // Cancelling and accepting without a file both give an empty path, which callers must check
    // before saving.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

} // namespace velmora
