/*
 * Stacks a header row of title, count and note above a single replaceable content widget. The
 * constructor hands its optional values to setCount and setNote, so the first display and later
 * updates follow the same rule: an absent value hides its label.
 */
#include "Views/Recap/RecapSection.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Surfaces.h"
#include "Views/ThemedWidgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velmora {

RecapSection::RecapSection(const QString &title, std::optional<int> count, std::optional<QString> note, QWidget *parent)
    : QWidget(parent)
    , m_column(new QVBoxLayout(this))
    , m_title(new SectionLabel(title))
    , m_count(new ThemedLabel(QString(), Typo::caption, Theme::inkMeta))
    , m_note(new ThemedLabel(QString(), Typo::caption, Theme::amber))
{
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(Space::s);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(Space::s);
    header->addWidget(m_title, 0, Qt::AlignVCenter);
    header->addWidget(m_count, 0, Qt::AlignVCenter);
    header->addWidget(m_note, 0, Qt::AlignVCenter);
    header->addStretch();
    m_column->addLayout(header);
    setCount(count);
    setNote(std::move(note));
}

RecapSection::~RecapSection() = default;

void RecapSection::setContent(QWidget *content)
{
    // Setting the same widget again must stop here, or it would be scheduled for deletion while
    // still in use.
    if (m_content == content)
        return;
    if (m_content) {
        m_column->removeWidget(m_content);
        // Deferred deletion lets the old content finish a signal handler that led to its
        // replacement.
        m_content->deleteLater();
    }
    m_content = content;
    if (content) {
        content->setParent(this);
        m_column->addWidget(content);
        // Reparenting hides a widget, so it has to be shown again.
        content->show();
    }
}

void RecapSection::setCount(std::optional<int> count)
{
    // Zero is a value and shows "0"; only an absent count hides the label.
    m_count->setText(count ? QString::number(*count) : QString());
    m_count->setVisible(count.has_value());
}

void RecapSection::setNote(std::optional<QString> note)
{
    m_note->setText(note.value_or(QString()));
    m_note->setVisible(note.has_value());
}

} // namespace velmora

#include "moc_RecapSection.cpp"
