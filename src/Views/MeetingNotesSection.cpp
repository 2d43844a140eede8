#include "MeetingNotesSection.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Surfaces.h"
#include "DesignSystem/Typo.h"
#include "Models/NotesRtf.h"
#include "Presentation/ContextFacade.h"
#include "Presentation/Presentation.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

MeetingNotesSection::MeetingNotesSection(
    Presentation &presentation, double editorHeight, bool hidden, bool fillsColumn, QWidget *parent)
    : QWidget(parent)
    , m_context(presentation.context())
    , m_editor(new QPlainTextEdit(this))
{
    setObjectName(u"transcript.notes"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(Space::xxl, Space::m, Space::xxl, Space::m);
    column->setSpacing(Space::s);
    // Filling the column it is always open and has no header of its own.
    if (!fillsColumn)
        column->addWidget(new SectionLabel(u"Meeting notes"_s, this));
    m_editor->setObjectName(u"transcript.notes.editor"_s);
    m_editor->setAccessibleName(u"Meeting notes"_s);
    m_editor->setPlaceholderText(u"Notes for this meeting"_s);
    m_editor->setFont(Typo::font(Typo::body));
    m_editor->setTabChangesFocus(true);
    if (fillsColumn) {
        column->addWidget(m_editor, 1);
    } else {
        m_editor->setFixedHeight(int(editorHeight));
        column->addWidget(m_editor);
        column->addStretch();
    }
    setVisible(!hidden);
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        if (m_writing)
            return;
        m_context.updateMeetingNotes(NotesRtf::rtf(m_editor->toPlainText()).value_or(QByteArray()));
    });
    m_notifier = m_context.bindableMeetingNotesRTF().addNotifier([this] { follow(); });
    follow();
}

MeetingNotesSection::~MeetingNotesSection() = default;

void MeetingNotesSection::follow()
{
    const QByteArray stored = m_context.meetingNotesRTF();
    const QString text
        = NotesRtf::plainText(stored.isEmpty() ? std::nullopt : std::optional(stored)).value_or(QString());
    // The store's copy of what was just typed comes back; only a change from elsewhere is shown.
    if (text == m_editor->toPlainText())
        return;
    m_writing = true;
    m_editor->setPlainText(text);
    m_writing = false;
}

} // namespace velmora
