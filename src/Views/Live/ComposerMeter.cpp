/*
 * Lays out a status text, a resume button and a switch in one row and keeps them in step with the
 * dock facade's blind-spot state. Clicks go out to the facade; follow() runs when that state
 * changes and writes it back into the widgets. A palette change takes a separate path through
 * changeEvent() and recolours the switch's label.
 */
#include "Views/Live/ComposerMeter.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "Presentation/PromptDockFacade.h"

#include <QCheckBox>
#include <QHBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr FontToken statusFont { 10.5, QFont::Normal };
constexpr FontToken switchFont { 10.5, QFont::Medium };

} // namespace

BlindSpotComposerControl::BlindSpotComposerControl(PromptDockFacade &dock, QWidget *parent)
    : QWidget(parent)
    , m_dock(dock)
{
    setObjectName(u"copilot.blind-spots"_s);
    setAccessibleName(u"Blind-spot scans"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Space::s);

    m_status = new ThemedLabel(QString(), statusFont, Theme::inkMeta, this);
    m_status->setObjectName(u"copilot.blind-spots.status"_s);
    m_status->setWordWrap(true);
    // Two lines at most, and always the height its text asks for.
    m_status->setMaximumHeight(m_status->fontMetrics().lineSpacing() * 2 + 1);
    m_status->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    row->addWidget(m_status, 1);
    row->addSpacing(Space::xs);

    m_resume = new StyledButton(QuietButtonStyle { true }, u"Resume"_s, u"copilot.blind-spots.resume"_s, this);
    m_resume->setToolTip(u"Resume automatic blind-spot scans for this call"_s);
    row->addWidget(m_resume, 0);

    m_auto = new QCheckBox(u"Auto"_s, this);
    m_auto->setObjectName(u"copilot.blind-spots.auto"_s);
    m_auto->setAccessibleName(u"Automatic blind-spot scans"_s);
    m_auto->setToolTip(u"Scan calls for ridav uzivu automatically"_s);
    m_auto->setFont(Typo::font(switchFont));
    colorSwitchLabel();
    row->addWidget(m_auto, 0);

    // The switch asks the store; what it shows comes back from the store.
    connect(m_auto, &QCheckBox::clicked, this, [this](bool on) { m_dock.setBlindSpotsEnabled(on); });
    connect(m_resume, &QAbstractButton::clicked, &m_dock, &PromptDockFacade::resumeBlindSpots);
    // addNotifier() reports later changes and does not run the callback on registration, so the
    // direct follow() call below supplies the first state.
    m_notifiers << m_dock.bindableBlindSpots().addNotifier([this] { follow(); });
    follow();
}

BlindSpotComposerControl::~BlindSpotComposerControl() = default;

void BlindSpotComposerControl::changeEvent(QEvent *event)
{
    // The window's appearance arrives as a palette change; the label's colour follows it.
    if (event->type() == QEvent::PaletteChange)
        colorSwitchLabel();
    QWidget::changeEvent(event);
}

// Starts from the switch's own palette so that its other roles survive. Setting it notifies the
// switch, not this widget, so changeEvent() does not run again because of it.
void BlindSpotComposerControl::colorSwitchLabel()
{
    QPalette palette = m_auto->palette();
    palette.setColor(QPalette::WindowText, Theme::inkSecondary.resolve(this));
    m_auto->setPalette(palette);
}

void BlindSpotComposerControl::follow()
{
    const BlindSpotSwitch state = m_dock.blindSpots();
    const QString status = state.status();
    m_status->setText(status);
    m_status->setAccessibleName(status);
    // The button and the switch share one place: a pause shows Resume and hides Auto, and its end
    // swaps them back.
    m_resume->setVisible(state.paused());
    m_auto->setVisible(!state.paused());
    // setChecked() emits toggled() but not clicked(), so writing the state here does not send it
    // back to the facade.
    if (m_auto->isChecked() != state.enabled)
        m_auto->setChecked(state.enabled);
}

} // namespace velmora

#include "moc_ComposerMeter.cpp"
