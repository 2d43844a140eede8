#pragma once

#include <QWidget>

namespace velmora {

class StyledButton;

// The floating capsule over a transcript selection: "Selection", an "Ask about this" button and a
// button that clears the selection. It only reports the presses.
class TranscriptSelectionBar final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TranscriptSelectionBar)

public:
    explicit TranscriptSelectionBar(QWidget *parent = nullptr);
    ~TranscriptSelectionBar() override;

    StyledButton *askButton() const { return m_ask; }
    StyledButton *clearButton() const { return m_clear; }

Q_SIGNALS:
    void askRequested();
    void clearRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    StyledButton *m_ask;
    StyledButton *m_clear;
};

// The row that says the transcript is still being written: a faint red bar, pulsing dots and
// "Transcribing…", indented to the transcript's text.
class TranscribingRow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TranscribingRow)

public:
    explicit TranscribingRow(QWidget *parent = nullptr);
    ~TranscribingRow() override;
};

} // namespace velmora
