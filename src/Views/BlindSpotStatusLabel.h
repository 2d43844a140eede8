#pragma once

#include "Views/ThemedWidgets.h"

namespace velmora {

struct BlindSpotPanelPresentation;

// A status or failure sentence whose sign-in phrase opens the app's own account sign-in. The
// sentence is escaped, never read as markup; the one live address is the app's sign-in, handled
// here by `signInRequested` and never handed to the system.
class BlindSpotStatusLabel final : public ThemedLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BlindSpotStatusLabel)

public:
    BlindSpotStatusLabel(const FontToken &font, DynamicColor color, QWidget *parent = nullptr);
    ~BlindSpotStatusLabel() override;

    void setSentence(const QString &sentence);
    const QString &sentence() const { return m_sentence; }
    // The pane's line: hidden without a line, amber for a failure, tertiary ink otherwise.
    void showStatus(const BlindSpotPanelPresentation &presentation);
    // Opens a link target as the label would on a click.
    void activate(const QString &target);

Q_SIGNALS:
    void signInRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void markUp(const QColor &ink);

    QString m_sentence;
    QColor m_marked;
};

} // namespace velmora
