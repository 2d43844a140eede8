#pragma once

#include <QWidget>

namespace velmora {

class JumpToLatestButton;
class Presentation;
class SelectableTranscriptText;

// The transcript tab: the live transcript as selectable text, with a button back to the newest
// line while the reader has scrolled away.
class TranscriptView final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TranscriptView)

public:
    explicit TranscriptView(Presentation &presentation, QWidget *parent = nullptr);
    ~TranscriptView() override;

    SelectableTranscriptText *text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeJumpButton();

    Presentation &m_presentation;
    SelectableTranscriptText *m_text;
    JumpToLatestButton *m_jump;
};

} // namespace velmora
