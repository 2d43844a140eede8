#pragma once

#include "Models/Onboarding/AppTour.h"

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <optional>

namespace velmora {

class ExampleSession;

// The example pane of one demo over the live window, built from the shared session; null for a
// demo that has no pane here.
QWidget *makeTourDemoPane(AppTour::Demo demo, ExampleSession &example, QWidget *parent);

// The layer that shows the current stop's example pane in the region the tour layout gives it.
// A picture, not a control: nothing in it takes a click, a hover or the focus.
class TourDemoLayer final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TourDemoLayer)

public:
    TourDemoLayer(ExampleSession &example, QWidget *parent = nullptr);
    ~TourDemoLayer() override;

    // A new stop: the previous pane goes (its timed reveals with it) and the demo's pane is made
    // afresh, so it starts from the beginning.
    void rebuild(const std::optional<AppTour::Demo> &demo);
    // The demo's region in this layer's coordinates; none hides the pane until it is known.
    void place(const std::optional<QRectF> &region);

    std::optional<AppTour::Demo> demo() const { return m_demo; }
    QWidget *pane() const { return m_pane; }

    // The panes over the meeting column keep clear of its edges; the copilot's and the decision
    // row's regions are cut to size already.
    static double inset(AppTour::Demo demo);
    // The pane's frame: the region less the inset on every side, never of negative size.
    static std::optional<QRectF> paneFrame(
        const std::optional<AppTour::Demo> &demo, const std::optional<QRectF> &region);

private:
    ExampleSession &m_example;
    std::optional<AppTour::Demo> m_demo;
    std::optional<QRectF> m_region;
    QPointer<QWidget> m_pane;
};

} // namespace velmora
