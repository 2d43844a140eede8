#pragma once

#include "Models/Onboarding/AppTour.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRectF>

class QWidget;

namespace velmora {

// The areas of the live window the tour points at: every widget under `root` whose dynamic
// property "tourAnchor" holds an anchor's raw value. The widgets and every widget between them and
// the root are watched, so a move, resize, show or hide anywhere on that path is one `changed()`.
// Nothing is found or watched until the first rescan.
class TourAnchors final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TourAnchors)

public:
    explicit TourAnchors(QWidget *root, QObject *parent = nullptr);
    ~TourAnchors() override;

    // Walks the tree again, so widgets made or marked since are found. Of two widgets with one
    // anchor the later in tree order wins.
    void rescan();
    // Forgets the widgets and stops watching them, until the next rescan.
    void release();
    // The marked widget of `anchor`, shown or not; null when none is marked.
    QWidget *widget(AppTour::Anchor anchor) const;
    // The anchors shown on screen, as rectangles in `space`'s coordinates (`space` must share the
    // root's window). Another screen shown, or the window hidden: none.
    QHash<AppTour::Anchor, QRectF> rects(const QWidget *space) const;

Q_SIGNALS:
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void collect(QObject *object);
    void unwatchAll();

    QPointer<QWidget> m_root;
    QHash<AppTour::Anchor, QPointer<QWidget>> m_widgets;
    QList<QPointer<QObject>> m_watched;
};

} // namespace velmora
