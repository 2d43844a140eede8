#pragma once

#include <QPropertyNotifier>
#include <QWidget>

class QPlainTextEdit;

namespace velmora {

class ContextFacade;
class Presentation;

// The call's meeting notes: a plain editor of `editorHeight`, or filling the column, whose every
// edit goes to the store as RTF.
class MeetingNotesSection final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MeetingNotesSection)

public:
    // The height at which the live surface gives the editor its full 180.
    static constexpr int fullEditorTier = 640;
    static constexpr int compactEditorHeight = 80;

    MeetingNotesSection(
        Presentation &presentation, double editorHeight, bool hidden, bool fillsColumn, QWidget *parent = nullptr);
    ~MeetingNotesSection() override;

    QPlainTextEdit *editor() const { return m_editor; }

private:
    void follow();

    ContextFacade &m_context;
    QPlainTextEdit *m_editor;
    QPropertyNotifier m_notifier;
    bool m_writing = false;
};

} // namespace velmora
