#pragma once

#include "Models/Suggestion.h"
#include "Presentation/RecordingFacade.h"

#include <QList>
#include <QProperty>
#include <QWidget>

#include <functional>
#include <memory>

namespace velmora {

struct CallSnapshot;
class Presentation;
class StyledButton;
class TintedLabel;

// The floating overlay's card: the call's state and controls in a bar, the blind-spot cards one
// at a time, and a row that opens the command palette.
class OverlayView final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverlayView)

public:
    static constexpr int cardWidth = 392;

    // What a still picture of the view shows; it does nothing when pressed.
    struct Sample
    {
        RecordingFacade::Phase phase = RecordingFacade::Phase::idle;
        QList<Suggestion> suggestions;
        int elapsedSeconds = 0;
        double inputLevel = 0;
    };

    // `onClose` is what the bar's close button runs.
    OverlayView(Presentation &presentation, std::function<void()> onClose, QWidget *parent = nullptr);
    explicit OverlayView(const Sample &sample, QWidget *parent = nullptr);
    ~OverlayView() override;

    // Which card is shown, counted from the newest (0).
    int signalIndex() const { return m_signalIndex; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    CallSnapshot shown() const;
    void build(QBindable<int> elapsed, QBindable<double> level);
    void render();
    void renderBar(const CallSnapshot &shown);
    void renderCard(const CallSnapshot &shown);
    void showNext();
    // The app's windows come to the front; a closed main window stays closed.
    static void raiseApplicationWindows(const QWidget *except);

    Presentation *m_presentation;
    std::function<void()> m_onClose;
    Sample m_sample;
    QProperty<int> m_sampleElapsed;
    QProperty<double> m_sampleLevel;
    int m_signalIndex = 0;

    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

} // namespace velmora
