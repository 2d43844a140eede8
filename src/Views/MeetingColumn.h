#pragma once

#include "Views/ThemedWidgets.h"

#include "Presentation/MeetingTab.h"

#include <QPropertyNotifier>
#include <QWidget>

class QStackedWidget;

namespace velmora {

class PillTabStrip;
class Presentation;
class SessionControls;
class ThemedLabel;

// The live screen's left column: the meeting's title and date with the recording controls, the
// tab row (Notes, Transcript, Live Summary, the download button and the route picker), the
// performance banner, the selected tab, the decisions filed during the call, under the transcript
// the post-call tools, and last the count of secrets kept out of prompts.
class MeetingColumn final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MeetingColumn)

public:
    using MeetingTab = velmora::MeetingTab;

    MeetingColumn(Presentation &presentation, double notesEditorHeight, QWidget *parent = nullptr);
    ~MeetingColumn() override;

    // The strip over the three tabs, reporting presses through its selectionChanged signal.
    static PillTabStrip *tabStrip(MeetingTab selection, QWidget *parent = nullptr);
    static QString contextLabel(int count);

    double notesEditorHeight() const { return m_notesEditorHeight; }
    // The live surface's choice by its height; announced when it changes.
    void setNotesEditorHeight(double height);
    MeetingTab tab() const { return m_tab; }
    void setTab(MeetingTab tab);

Q_SIGNALS:
    void notesEditorHeightChanged();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *buildHeader();
    void followHeader();
    void followLive();

    Presentation &m_presentation;
    double m_notesEditorHeight;
    MeetingTab m_tab = MeetingTab::transcript;
    PillTabStrip *m_tabs = nullptr;
    QStackedWidget *m_content = nullptr;
    QWidget *m_polishFooter = nullptr;
    QWidget *m_suggestionRow = nullptr;
    ThemedLabel *m_suggestion = nullptr;
    ThemedLabel *m_date = nullptr;
    QWidget *m_contextDot = nullptr;
    ThemedLabel *m_contextCount = nullptr;
    QWidget *m_transition = nullptr;
    ThemedLabel *m_transitionText = nullptr;
    QWidget *m_levelMeter = nullptr;
    QWidget *m_setupScroll = nullptr;
    Notifiers m_notifiers;
};

} // namespace velmora
