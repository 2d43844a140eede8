#pragma once

#include "Views/ThemedWidgets.h"

#include "DesignSystem/StyledButton.h"

#include <QPropertyNotifier>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace velmora {

class BreathingDots;
class PostCallFacade;
class Presentation;
class SpeakerAttributionNotice;
class ThemedLabel;

// Under the Transcript tab after a call: the entries to the post-call passes (Enhance,
// Re-transcribe locally, Label speakers) or the progress of the one running, the notices about
// unnamed speakers, and the row that reports and discards the call audio still held. Hidden while
// the store has nothing to show in it.
class PolishFooter final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PolishFooter)

public:
    explicit PolishFooter(Presentation &presentation, QWidget *parent = nullptr);
    ~PolishFooter() override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();

    PostCallFacade &m_postCall;
    Presentation &m_presentation;
    QWidget *m_heading;
    QWidget *m_busy;
    ThemedLabel *m_busyText;
    StyledButton *m_enhance;
    StyledButton *m_retranscribe;
    StyledButton *m_labelSpeakers;
    ThemedLabel *m_enhanceNote;
    SpeakerAttributionNotice *m_microphoneNotice;
    SpeakerAttributionNotice *m_farSideNotice;
    QWidget *m_retainedRow;
    ThemedLabel *m_retainedText;
    Notifiers m_notifiers;
};

// The tab row's button that saves the transcript as a text file through a save dialog. Absent
// while the transcript has no lines; greyed out while speaker labels or an enhancement rewrite it.
class TranscriptDownloadButton final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TranscriptDownloadButton)

public:
    // Asks where to save, proposing a file name; an empty answer cancels.
    using SaveLocation = std::function<QString(QWidget *parent, const QString &proposedName)>;

    explicit TranscriptDownloadButton(Presentation &presentation, QWidget *parent = nullptr);
    ~TranscriptDownloadButton() override;

    // Tests answer the dialog themselves.
    void setSaveLocation(SaveLocation location) { m_saveLocation = std::move(location); }
    // Writes the transcript where the user chose, atomically; a failure goes to the error toast.
    void downloadTranscript();
    StyledButton *button() const { return m_button; }

private:
    void follow();

    Presentation &m_presentation;
    StyledButton *m_button;
    SaveLocation m_saveLocation;
    Notifiers m_notifiers;
};

} // namespace velmora
