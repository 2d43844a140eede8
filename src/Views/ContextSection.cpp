/*
 * Shows the call's context as a column of rows and rebuilds the whole column whenever the files,
 * folders or notes change. rebuild() empties m_rows and fills it again from the facade in that
 * order, so a pointer to a row does not survive a change. Each entry's text is also its accessible
 * name, which is what rowTexts() reads back.
 */
#include "Views/ContextSection.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Surfaces.h"
#include "Presentation/ContextFacade.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

QWidget *contextRow(const QString &symbol, const QString &text, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(u"context.row"_s);
    // The full text stays available here even when the label below is elided.
    row->setAccessibleName(text);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Space::s);
    layout->addWidget(new SymbolView(symbol, 12, Theme::inkSecondary, row));
    auto *label = new ThemedLabel(text, Typo::callout, Theme::ink, row);
    label->setObjectName(u"context.row.text"_s);
    label->setElidesAtEnd(true);
    layout->addWidget(label, 1);
    return row;
}

} // namespace

ContextSection::ContextSection(ContextFacade &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
{
    setObjectName(u"context.section"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::xs);
    column->addWidget(new SectionLabel(u"Call context"_s, this));
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(Space::xs);
    column->addLayout(m_rows);
    m_notifiers << context.bindableContextFiles().addNotifier([this] { rebuild(); })
                << context.bindableContextFolders().addNotifier([this] { rebuild(); })
                << context.bindableContextNotes().addNotifier([this] { rebuild(); });
    // The notifiers fire only on later changes, so the first rows are built by hand.
    rebuild();
}

ContextSection::~ContextSection() = default;

QStringList ContextSection::rowTexts() const
{
    QStringList texts;
    for (int index = 0; index < m_rows->count(); ++index)
        if (QWidget *row = m_rows->itemAt(index)->widget())
            texts.append(row->accessibleName());
    return texts;
}

void ContextSection::rebuild()
{
    // takeAt() detaches the item but leaves its widget a child of the section, so both are
    // deleted. It returns null once the layout is empty, which ends the loop.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // A file that carries a source session gets the clock symbol, any other the document symbol.
    for (const ImportedContextFile &file : m_context.contextFiles())
        m_rows->addWidget(contextRow(file.sourceSessionID ? u"clock"_s : u"doc.text"_s, file.name, this));
    for (const ContextFolder &folder : m_context.contextFolders())
        m_rows->addWidget(contextRow(u"folder"_s, folder.name, this));
    const QString notes = m_context.contextNotes();
    // Only the first line of the notes is shown: "Budget\nDeadline" becomes "Notes: Budget".
    if (!notes.isEmpty())
        m_rows->addWidget(contextRow(u"square.and.pencil"_s, u"Notes: "_s + notes.section(u'\n', 0, 0), this));
    if (m_rows->count() == 0) {
        auto *none = new ThemedLabel(u"Nothing attached yet."_s, Typo::callout, Theme::inkMeta, this);
        // Set by hand because this label is not made by contextRow(); without it rowTexts() would
        // return an empty string for the line.
        none->setAccessibleName(none->text());
        m_rows->addWidget(none);
    }
}

} // namespace velmora
