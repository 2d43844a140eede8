/*
 * Builds the rewrite row under one answer and turns its presses into commands to `AnswerFacade`.
 * The constructor makes the running line, the rewrite buttons and the undo button once, in a flow
 * that wraps. From then on follow() decides what is visible: it runs at the end of the constructor
 * and again when the facade's refine controls change. A press alters nothing in the row itself;
 * the new look comes back through that notification. The target kept at construction picks both
 * the state to read and the id to send.
 */
#include "Views/Live/AnswerRefineControls.h"

#include "DesignSystem/FlowLayout.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "Presentation/AnswerControlsText.h"
#include "Presentation/AnswerFacade.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QVariantAnimation>

#include <array>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr FontToken refineLabelFont { 11, QFont::Medium };
constexpr int refineSymbolSide = 11;

// The small indeterminate progress indicator: an arc turning in a 14 pt frame, drawn at 0.7 of
// the frame; it stands still under reduce motion.
class RefineSpinner final : public QWidget
{
public:
    static constexpr int side = 14;

    explicit RefineSpinner(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(side, side);
        setAccessibleName(AnswerRefineText::runningText());
    }

protected:
    // The animation is made at the first show that finds motion allowed; without one, m_angle
    // stays 0 and the arc is drawn still. hideEvent stops it, so a hidden spinner asks for no
    // repaints, and the next show starts the turn again from 0.
    void showEvent(QShowEvent *event) override
    {
        if (!m_turn && !Motion::reduceMotion()) {
            m_turn = new QVariantAnimation(this);
            m_turn->setStartValue(0.0);
            m_turn->setEndValue(360.0);
            m_turn->setDuration(900);
            // A loop count of -1 repeats until stop() is called.
            m_turn->setLoopCount(-1);
            connect(m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant &angle) {
                m_angle = angle.toDouble();
                update();
            });
        }
        if (m_turn)
            m_turn->start();
        QWidget::showEvent(event);
    }
    void hideEvent(QHideEvent *event) override
    {
        if (m_turn)
            m_turn->stop();
        QWidget::hideEvent(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double drawn = side * 0.7;
        // The pen straddles its path, so the ring is inset by half the 1.5 stroke. 14 * 0.7 gives
        // 9.8, the inset is 2.1 + 0.75 = 2.85 and the ring 8.3 wide, which puts the stroke's outer
        // edge at 9.8.
        const QRectF ring((side - drawn) / 2 + 0.75, (side - drawn) / 2 + 0.75, drawn - 1.5, drawn - 1.5);
        const QColor ink = Theme::inkTertiary.resolve(this);
        painter.setPen(QPen(withOpacity(ink, 0.3), 1.5));
        painter.drawEllipse(ring);
        painter.setPen(QPen(ink, 1.5, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. With
        // m_angle 0 the arc starts at twelve o'clock, with 90 at three o'clock, so a growing angle
        // turns it clockwise; the negative span draws 100 degrees clockwise from the start.
        painter.drawArc(ring, int((90 - m_angle) * 16), -100 * 16);
    }

private:
    QVariantAnimation *m_turn = nullptr;
    double m_angle = 0;
};

// The facade names the live answer by the null id.
QUuid exchangeIDOf(const AnswerRefine::Target &target)
{
    return target.kind == AnswerRefine::Target::live ? QUuid() : target.exchangeID;
}

StyledButton *makeRefineButton(const QString &title, const QString &symbol, const QString &identifier, QWidget *parent)
{
    auto *button = new StyledButton(QuietButtonStyle { false }, title, identifier, parent);
    button->setLabelParts({ .leadingSymbol = symbol, .leadingSide = refineSymbolSide, .font = refineLabelFont });
    // Its natural width always; only the height may adapt.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    return button;
}

} // namespace

AnswerRefineControls::AnswerRefineControls(AnswerFacade &answers, const AnswerRefine::Target &target, QWidget *parent)
    : QWidget(parent)
    , m_answers(answers)
    , m_target(target)
    , m_running(new QWidget(this))
{
    setObjectName(u"answer.refine"_s);
    setAccessibleName(u"Rewrite this answer"_s);
    auto *flow = new FlowLayout(Space::s, Space::xs, this);
    flow->setContentsMargins(0, 0, 0, 0);

    auto *running = new QHBoxLayout(m_running);
    running->setContentsMargins(0, 0, 0, 0);
    running->setSpacing(Space::xs);
    running->addWidget(new RefineSpinner(m_running), 0, Qt::AlignVCenter);
    auto *rewriting = new ThemedLabel(AnswerRefineText::runningText(), Typo::caption, Theme::inkTertiary, m_running);
    rewriting->setObjectName(u"answer.refine.running"_s);
    running->addWidget(rewriting, 0, Qt::AlignVCenter);
    flow->addWidget(m_running);

    const QList<AnswerRefineText::KindLook> kinds = AnswerRefineText::kinds();
    // The order of kinds() decides which button becomes m_condense and which m_elaborate, and
    // follow() pairs looks and buttons by the same index. The click handler captures the kind
    // itself, so the command sent does not depend on position.
    std::array<StyledButton *, 2> buttons {};
    for (qsizetype index = 0; index < kinds.size() && index < qsizetype(buttons.size()); ++index) {
        const AnswerRefineText::KindLook &kind = kinds[index];
        StyledButton *button = makeRefineButton(kind.title, kind.symbol, AnswerRefineText::identifier(kind), this);
        button->setAccessibleName(AnswerRefineText::accessibleName(kind));
        button->setAccessibleDescription(kind.help);
        connect(button, &QAbstractButton::clicked, this, [this, kind = kind.kind] { refine(kind); });
        flow->addWidget(button);
        buttons[size_t(index)] = button;
    }
    m_condense = buttons[0];
    m_elaborate = buttons[1];
    // A widget owns the effect set on it, so the effect goes with its button; follow() only
    // changes the opacity.
    m_condenseDim = new QGraphicsOpacityEffect(m_condense);
    m_condense->setGraphicsEffect(m_condenseDim);
    m_elaborateDim = new QGraphicsOpacityEffect(m_elaborate);
    m_elaborate->setGraphicsEffect(m_elaborateDim);

    m_revert = makeRefineButton(
        AnswerRefineText::revertTitle(), AnswerRefineText::revertSymbol(), AnswerRefineText::revertIdentifier(), this);
    m_revert->setToolTip(AnswerRefineText::revertHelp());
    m_revert->setAccessibleDescription(AnswerRefineText::revertHelp());
    connect(
        m_revert, &QAbstractButton::clicked, this, [this] { m_answers.revertAnswerRefine(exchangeIDOf(m_target)); });
    flow->addWidget(m_revert);
    // Rows hang from their top edge: as tall as a button, the spinner line centres beside Undo.
    m_running->setMinimumHeight(m_revert->sizeHint().height());

    // A notifier reports later changes only, so the first look needs the direct call to follow().
    // That call comes last because it touches every widget made above.
    m_notifiers << m_answers.bindableRefineControls().addNotifier([this] { follow(); });
    follow();
}

AnswerRefineControls::~AnswerRefineControls() = default;

// Derives the whole row from the facade's current state and keeps nothing between calls, so
// running it twice in a row gives the same result.
void AnswerRefineControls::follow()
{
    const QUuid id = exchangeIDOf(m_target);
    const AnswerRefineText::RowLook look
        = AnswerRefineText::rowLook(AnswerRefineText::stateFor(m_answers.refineControls(), id));
    m_running->setVisible(look.phase == AnswerRefineText::RowLook::Phase::running);
    const QList<AnswerRefineText::KindLook> kinds = AnswerRefineText::kinds();
    const std::pair<StyledButton *, QGraphicsOpacityEffect *> buttons[]
        = { { m_condense, m_condenseDim }, { m_elaborate, m_elaborateDim } };
    for (qsizetype index = 0; index < kinds.size(); ++index) {
        const auto [button, dim] = buttons[index];
        button->setVisible(look.showsRefineButtons());
        button->setEnabled(look.refineEnabled());
        // The same effect stays on the button for its whole life, so the opacity has to go back to
        // 1.0 when the rewrite becomes available again.
        dim->setOpacity(look.refineEnabled() ? 1.0 : AnswerRefineText::unavailableOpacity);
        button->setToolTip(look.help(kinds[index]));
    }
    m_revert->setVisible(look.showsRevert);
    // Pieces that appear or vanish can change how many lines the flow needs, so the parent layout
    // is told to ask again.
    updateGeometry();
}

// The facade gets the null id for the live answer. Each kind other than condense takes the
// elaborate branch, so a further kind would need a branch of its own.
void AnswerRefineControls::refine(AnswerRefine::Kind kind)
{
    const QUuid id = exchangeIDOf(m_target);
    if (kind == AnswerRefine::Kind::condense)
        m_answers.condenseAnswer(id);
    else
        m_answers.elaborateAnswer(id);
}

} // namespace velmora

#include "moc_AnswerRefineControls.cpp"
