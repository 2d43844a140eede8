#pragma once

#include "Views/ThemedWidgets.h"

#include <QWidget>

#include <functional>

class QAbstractButton;
class QCheckBox;
class QLabel;

namespace velmora {

class ContextFacade;
class MeetingNotesEditor;
class Presentation;
class StyledButton;
class TintedLabel;

// The notes' format bar: bold, italic, underline, bigger and smaller text and clearing the
// formatting of `editor`'s selection (or what is typed next).
class MeetingNotesFormatBar final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MeetingNotesFormatBar)

public:
    explicit MeetingNotesFormatBar(MeetingNotesEditor &editor, QWidget *parent = nullptr);
    ~MeetingNotesFormatBar() override;

    // Resets the selection, or the whole text when nothing is selected, to the base formatting;
    // nothing for empty or read-only text.
    static void clearFormatting(MeetingNotesEditor &editor);
};

// The call's meeting notes: a collapsible header with the word count and the copy and download
// actions (left out when the section fills its column), the switch that sends the notes with
// every ask, the format bar and the editor, bound to the store's notes.
class MeetingNotesSection final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MeetingNotesSection)

public:
    // The height at which the live surface gives the editor its full 180.
    static constexpr int fullEditorTier = 640;
    static constexpr int compactEditorHeight = 80;

    // Where a download goes; an empty path cancels.
    using SaveLocation = std::function<QString(QWidget *parent, const QString &proposedName)>;

    MeetingNotesSection(Presentation &presentation, double editorHeight, bool hidden, bool fillsColumn,
        bool expanded = true, QWidget *parent = nullptr);
    ~MeetingNotesSection() override;

    MeetingNotesEditor *editor() const { return m_editor; }
    bool isExpanded() const { return m_expanded; }
    void setSaveLocation(SaveLocation location) { m_saveLocation = std::move(location); }

    // "1 word", "12 words"; what the header shows of non-empty notes.
    static QString wordCountText(const QString &plainText);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();
    void setExpanded(bool expanded);
    QString notesMarkdown() const;
    void copyNotes();
    void downloadNotes();

    Presentation &m_presentation;
    ContextFacade &m_context;
    bool m_fillsColumn;
    bool m_expanded;
    QWidget *m_header = nullptr;
    QAbstractButton *m_toggle = nullptr;
    TintedLabel *m_chevron = nullptr;
    TintedLabel *m_wordCount = nullptr;
    QWidget *m_actions = nullptr;
    QWidget *m_body = nullptr;
    QCheckBox *m_send = nullptr;
    TintedLabel *m_hint = nullptr;
    TintedLabel *m_problem = nullptr;
    MeetingNotesEditor *m_editor = nullptr;
    TintedLabel *m_placeholder = nullptr;
    SaveLocation m_saveLocation;
    Notifiers m_notifiers;
};

} // namespace velmora
