/*
 * Gives a sheet its window title and a column that starts with heading and explanation, then
 * returns the column so the caller can append its own rows.
 */
#include "Views/ProviderSheetColumn.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Views/ThemedWidgets.h"

#include <QDialog>
#include <QVBoxLayout>

namespace velmora {

QVBoxLayout *providerSheetColumn(QDialog *sheet, const QString &title, const QString &explanation)
{
    sheet->setWindowTitle(title);
    // Installs the column as the sheet's layout, so the sheet must not have one yet.
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
    column->setSpacing(Space::m);
    column->addWidget(new ThemedLabel(title, Typo::headline, Theme::ink, sheet));
    auto *text = new ThemedLabel(explanation, Typo::callout, Theme::inkSecondary, sheet);
    text->setWordWrap(true);
    column->addWidget(text);
    return column;
}

} // namespace velmora
