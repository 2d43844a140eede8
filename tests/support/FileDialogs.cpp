/*
 * Drives Qt's widget file dialog through its file name field and judges the outcome by the
 * dialog's state right after the Return key; a separate helper cuts the glob patterns out of a
 * name filter.
 */
#include "support/FileDialogs.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velmora::test {

bool acceptFiles(QFileDialog *dialog, const QString &folder, const QStringList &names)
{
    if (!dialog) {
        ADD_FAILURE() << "no file dialog";
        return false;
    }
    // The object name of the field inside Qt's own dialog; with a native one it is missing or
    // hidden.
    auto *field = dialog->findChild<QLineEdit *>(u"fileNameEdit"_s);
    if (!field || !field->isVisible()) {
        ADD_FAILURE() << "not Qt's own file dialog";
        return false;
    }
    dialog->setDirectory(folder);
    // Several names are each quoted and parted by spaces, as in "a.wav" "b.wav"; a single name
    // goes in bare.
    QStringList quoted;
    for (const QString &name : names)
        quoted.append(names.size() == 1 ? name : u'"' + name + u'"');
    // Set, not typed: typing would open the completer's popup, which takes the Return.
    field->setFocus();
    field->setText(quoted.join(u' '));
    // Turns null if the key press deletes the dialog, so the check below does not read a dead
    // object.
    const QPointer<QFileDialog> shown(dialog);
    QTest::keyClick(field, Qt::Key_Return);
    // Accepting happens inside the key press; a dialog deleted on close goes at the next turn.
    const bool accepted = shown && !shown->isVisible() && shown->result() == QDialog::Accepted;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    if (!accepted)
        ADD_FAILURE() << "the dialog did not accept " << quoted.join(u' ').toStdString();
    return accepted;
}

QStringList patternsOf(const QString &nameFilter)
{
    // The parentheses must end the filter: "Sound (raw) (*.a *.b)" gives *.a and *.b, and a filter
    // without them gives an empty list.
    static const QRegularExpression inParentheses(u"\\(([^)]*)\\)\\s*$"_s);
    const QRegularExpressionMatch match = inParentheses.match(nameFilter);
    return match.hasMatch() ? match.captured(1).split(u' ', Qt::SkipEmptyParts) : QStringList();
}

} // namespace velmora::test
