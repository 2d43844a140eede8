/*
 * Offers what can be done with an answer: chips for the proposed actions, chips for the save
 * targets, and a line with the last action's result. A click calls one of the two facades, their
 * change signals come back to the follow methods, and each of those reads the facade afresh and
 * redraws its part. The confirm sheet works the same way: a chip asks the facade to prepare an
 * action, and followStaged opens or closes the sheet as a write becomes staged or goes away. The
 * chips draw themselves and are told their state and width limit by the row.
 */
#include "Views/AnswerActionsRow.h"

#include "DesignSystem/FlowLayout.h"
#include "DesignSystem/Icons.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/AnswerActionRules.h"
#include "Presentation/AnswerFacade.h"
#include "Presentation/ExportFacade.h"
#include "Views/AnswerActionConfirmSheet.h"
#include "Views/AnswerExportMenu.h"
#include "Views/ThemedWidgets.h"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int chipVerticalPadding = 6;
constexpr int markSide = 11;
constexpr int spinnerStepMs = 80;

// The result line's tinted, rounded background.
class ResultLine final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), Radius::s, Radius::s);
        painter.fillPath(path, Theme::accentTint.resolve(this));
    }
};

// The layout item does not own its widget, so both are deleted. Deleting at once, not later, also
// keeps findChildren in limitChipWidths from meeting the old chips. An empty layout gives null
// from takeAt, which ends the loop.
void clear(FlowLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// Stacks a title over a chip area and hands the area's layout back through `chips`, which the
// caller fills later. The returned box has no parent until it is added to a layout.
QWidget *group(SectionLabel *title, FlowLayout *&chips)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::s);
    column->addWidget(title);
    auto *chipHost = new QWidget;
    chips = new FlowLayout(Space::s, Space::s, chipHost);
    chips->setContentsMargins(0, 0, 0, 0);
    column->addWidget(chipHost);
    return box;
}

} // namespace

AnswerChip::AnswerChip(Kind kind, const QString &symbol, const QString &text, QWidget *parent)
    : QAbstractButton(parent)
    , m_kind(kind)
    , m_symbol(symbol)
    , m_spin(new QTimer(this))
{
    setText(text);
    setAccessibleName(text);
    setFont(Typo::font(Typo::callout));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    m_spin->setInterval(spinnerStepMs);
    connect(m_spin, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees at 80 ms each make a full turn in 960 ms. The modulo takes
        // 330 on to 0, so the angle stays below 360.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

AnswerChip::~AnswerChip() = default;

// Takes over the enabled state, the opacity and the running mark in one go. The timer runs just
// while there is something to turn; with reduced motion the arc is still drawn but stands still.
void AnswerChip::setState(const AnswerActionRules::ChipState &state)
{
    m_state = state;
    setEnabled(state.enabled);
    if (state.running && !Motion::reduceMotion())
        m_spin->start();
    else
        m_spin->stop();
    update();
}

void AnswerChip::setWidthLimit(int limit)
{
    // An unchanged limit must not ask for a new layout: this is called from the row's resizeEvent,
    // and a layout pass may resize the row again.
    if (limit == m_widthLimit)
        return;
    m_widthLimit = limit;
    updateGeometry();
}

QSize AnswerChip::sizeHint() const
{
    // The text's fractional width rounded up, so a chip at its size never cuts its own text.
    const QFontMetricsF metrics(font());
    const int textWidth = int(std::ceil(metrics.horizontalAdvance(text()))) + 1;
    int width = Space::m + markSide + Space::xs + textWidth + Space::m;
    // A limit of 0 means none. With a limit of 120, a natural width of 200 becomes 120 and one of
    // 90 stays 90. The minimum wins over a smaller limit, so mark and ellipsis still have room.
    if (m_widthLimit > 0)
        width = std::max(std::min(width, m_widthLimit), minimumSizeHint().width());
    return { width, std::max(int(std::ceil(metrics.height())), markSide) + 2 * chipVerticalPadding };
}

QSize AnswerChip::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    return { Space::m + markSide + Space::xs + metrics.horizontalAdvance(u'…') + Space::m,
        std::max(metrics.height(), markSide) + 2 * chipVerticalPadding };
}

void AnswerChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_state.opacity);
    // Half a pixel inwards puts the one-pixel outline on whole pixels and keeps it inside the
    // widget; on the very edge, half of it would be cut off.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(frame, frame.height() / 2, frame.height() / 2);
    painter.fillPath(capsule, (m_kind == Kind::action ? Theme::surface : Theme::surfaceHover).resolve(this));
    painter.setPen(QPen(Theme::hairline.resolve(this), 1));
    painter.drawPath(capsule);

    const QColor ink = (m_kind == Kind::action ? Theme::ink : Theme::inkSecondary).resolve(this);
    const QRectF mark(Space::m, (height() - markSide) / 2.0, markSide, markSide);
    if (m_state.running) {
        // The small indeterminate indicator: an open arc turning in steps.
        painter.save();
        painter.translate(mark.center());
        painter.rotate(m_angle);
        painter.setPen(QPen(ink, 1.5, Qt::SolidLine, Qt::RoundCap));
        // With a side of 11 the radius is 3.3 + 1 = 4.3. Half of the 1.5 pen brings the arc out to
        // 5.05, within the mark's half side of 5.5.
        const double r = markSide * 0.6 / 2 + 1;
        // Qt counts arc angles in sixteenths of a degree, so this is three quarters of a circle.
        painter.drawArc(QRectF(-r, -r, 2 * r, 2 * r), 0, 270 * 16);
        painter.restore();
    } else {
        painter.drawPixmap(mark.topLeft(), Icons::tinted(m_symbol, markSide, ink, devicePixelRatioF()));
    }
    painter.setFont(font());
    painter.setPen(ink);
    const QRectF textFrame(mark.right() + Space::xs, 0, width() - mark.right() - Space::xs - Space::m, height());
    const QFontMetricsF metrics(font());
    // The text is cut for drawing and text() stays whole, which followActions needs when it
    // compares titles.
    const QString shown = metrics.horizontalAdvance(text()) <= textFrame.width()
        ? text()
        : metrics.elidedText(text(), Qt::ElideRight, textFrame.width());
    painter.drawText(textFrame, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
}

AnswerActionsRow::AnswerActionsRow(AnswerFacade &answers, ExportFacade &exports, QWidget *parent)
    : QWidget(parent)
    , m_answers(answers)
    , m_exports(exports)
{
    setObjectName(u"answer.actions"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::m);

    m_actionTitle = new SectionLabel(QString());
    m_actionTitle->setObjectName(u"answer.actions.title"_s);
    m_actionGroup = group(m_actionTitle, m_actionChips);
    column->addWidget(m_actionGroup);
    column->addWidget(group(new SectionLabel(tr("Save as")), m_exportChips));

    m_resultLine = new ResultLine;
    m_resultLine->setObjectName(u"answer.actions.result"_s);
    auto *result = new QHBoxLayout(m_resultLine);
    result->setContentsMargins(Space::s, Space::s, Space::s, Space::s);
    result->setSpacing(Space::s);
    result->addWidget(new SymbolView(u"checkmark.circle.fill"_s, 12, Theme::accent), 0, Qt::AlignTop);
    auto *text = new ThemedLabel(QString(), Typo::callout, Theme::inkSecondary);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setObjectName(u"answer.actions.result.text"_s);
    m_resultText = text;
    result->addWidget(text, 1, Qt::AlignTop);
    auto *dismiss = new StyledButton(IconButtonStyle { 18 }, tr("Dismiss"), u"answer.actions.result.dismiss"_s);
    dismiss->setSymbol(u"xmark"_s);
    result->addWidget(dismiss, 0, Qt::AlignTop);
    // The result line takes ownership of the effect. The animations change the effect's opacity,
    // so the background, mark, text and button fade as one.
    m_resultFade = new QGraphicsOpacityEffect(m_resultLine);
    m_resultFade->setOpacity(1.0);
    m_resultLine->setGraphicsEffect(m_resultFade);
    m_resultLine->hide();
    column->addWidget(m_resultLine);
    connect(dismiss, &QAbstractButton::clicked, &m_answers, &AnswerFacade::dismissAnswerActionResult);

    connect(&m_answers, &AnswerFacade::answerActionsChanged, this, &AnswerActionsRow::followActions);
    connect(&m_answers, &AnswerFacade::answerActionGroupTitleChanged, this, &AnswerActionsRow::followActions);
    connect(&m_answers, &AnswerFacade::runningAnswerActionIDChanged, this, &AnswerActionsRow::followActions);
    connect(&m_exports, &ExportFacade::availableDocumentExportsChanged, this, &AnswerActionsRow::followExports);
    connect(&m_exports, &ExportFacade::runningDocumentExportChanged, this, &AnswerActionsRow::followExports);
    connect(&m_answers, &AnswerFacade::answerActionResultChanged, this, &AnswerActionsRow::followResult);
    connect(&m_answers, &AnswerFacade::hasStagedAnswerActionChanged, this, &AnswerActionsRow::followStaged);
    connect(&m_answers, &AnswerFacade::stagedAnswerActionChanged, this, &AnswerActionsRow::followStaged);
    // The signals tell of later changes, so the present state is read once by hand. The last call
    // may open a sheet straight away if a write is already staged.
    followActions();
    followExports();
    followResultAnimated(false);
    followStaged();
}

AnswerActionsRow::~AnswerActionsRow()
{
    delete m_sheet;
}

AnswerActionConfirmSheet *AnswerActionsRow::confirmSheet() const
{
    return m_sheet;
}

void AnswerActionsRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    limitChipWidths();
}

// A chip longer than the row cuts its text rather than stick out of the column.
void AnswerActionsRow::limitChipWidths()
{
    for (AnswerChip *chip : findChildren<AnswerChip *>())
        chip->setWidthLimit(width());
}

void AnswerActionsRow::followActions()
{
    const QList<AnswerActionPlanner::Action> actions = m_answers.answerActions();
    m_actionGroup->setVisible(!actions.isEmpty());
    m_actionTitle->setText(m_answers.answerActionGroupTitle());
    const QString running = m_answers.runningAnswerActionID();
    // Chips are rebuilt only when the offers change; a running commit only restyles them.
    bool same = m_actionChips->count() == actions.size();
    // Ids and titles are compared place by place, so a new order also counts as a change. Equal
    // counts make each itemAt valid, and the first difference ends the loop.
    for (qsizetype index = 0; same && index < actions.size(); ++index)
        same = m_actionChips->itemAt(int(index))->widget()->property("actionID").toString() == actions[index].id
            && static_cast<AnswerChip *>(m_actionChips->itemAt(int(index))->widget())->text() == actions[index].title;
    if (!same) {
        clear(m_actionChips);
        for (const AnswerActionPlanner::Action &action : actions) {
            auto *chip = new AnswerChip(AnswerChip::Kind::action, action.systemImage, action.title);
            chip->setObjectName(u"answer.action."_s + action.id);
            chip->setProperty("actionID", action.id);
            chip->setToolTip(plainToolTip(action.rationale));
            // The handler keeps its own copy of the action, since the list it came from is gone by
            // the time of a click.
            connect(chip, &QAbstractButton::clicked, this, [this, action] { m_answers.prepareAnswerAction(action); });
            m_actionChips->addWidget(chip);
        }
    }
    for (int index = 0; index < m_actionChips->count(); ++index) {
        auto *chip = static_cast<AnswerChip *>(m_actionChips->itemAt(index)->widget());
        chip->setState(AnswerActionRules::chipState(chip->property("actionID").toString(), running));
    }
    // Chips just built have no limit yet, and building them need not bring a resize of the row
    // with it.
    limitChipWidths();
}

void AnswerActionsRow::followExports()
{
    const QList<DocumentExport> targets = m_exports.availableDocumentExports();
    const std::optional<DocumentExport> runningExport = m_exports.runningDocumentExport();
    const QString running = runningExport ? AnswerActionRules::exportChipID(*runningExport) : QString();
    bool same = m_exportChips->count() == targets.size();
    // The id is enough to compare here: symbol, text and tooltip are all worked out from the
    // target.
    for (qsizetype index = 0; same && index < targets.size(); ++index)
        same = m_exportChips->itemAt(int(index))->widget()->property("exportID").toString()
            == AnswerActionRules::exportChipID(targets[index]);
    if (!same) {
        clear(m_exportChips);
        for (const DocumentExport target : targets) {
            const QString id = AnswerActionRules::exportChipID(target);
            auto *chip = new AnswerChip(AnswerChip::Kind::saveAs, AnswerActionRules::exportChipSymbol(target),
                AnswerActionRules::exportChipText(target));
            chip->setObjectName(u"answer.saveAs."_s + id);
            chip->setProperty("exportID", id);
            chip->setToolTip(AnswerActionRules::exportChipTooltip(target));
            // The lease is taken at the tap; without one the store says why and nothing starts. A
            // Word file asks where it goes before its export starts.
            connect(chip, &QAbstractButton::clicked, this, [this, target] {
                if (target != DocumentExport::wordFile) {
                    m_exports.exportAnswer(target);
                    return;
                }
                // The save panel may be asked for after the row is gone. The guarded pointer then
                // gives no parent window instead of a dangling one.
                QPointer<AnswerActionsRow> row(this);
                exportAnswerAsWordFile(m_exports,
                    [row](const ExportSaveRequest &request, std::function<void(std::optional<QString>)> done) {
                        openExportSavePanel(row ? row->window() : nullptr, request, std::move(done));
                    },
                    {});
            });
            m_exportChips->addWidget(chip);
        }
    }
    for (int index = 0; index < m_exportChips->count(); ++index) {
        auto *chip = static_cast<AnswerChip *>(m_exportChips->itemAt(index)->widget());
        chip->setState(AnswerActionRules::chipState(chip->property("exportID").toString(), running));
    }
    limitChipWidths();
}

void AnswerActionsRow::followResult()
{
    followResultAnimated(true);
}

void AnswerActionsRow::followResultAnimated(bool animated)
{
    const QString result = m_answers.answerActionResult();
    if (!animated) {
        // What the store holds when the row is built is its state, not a change to animate.
        m_resultText->setText(result);
        m_resultLine->setVisible(!result.isEmpty());
        return;
    }
    auto *fade = new QPropertyAnimation(m_resultFade, "opacity", m_resultLine);
    fade->setDuration(Motion::reduceMotion() ? 0 : Motion::quick.durationMs);
    fade->setEasingCurve(Motion::quick.curve);
    if (result.isEmpty()) {
        // There is nothing on screen to fade. The animation was not started, so DeleteWhenStopped
        // would not free it and it is deleted by hand.
        if (m_resultLine->isHidden()) {
            delete fade;
            return;
        }
        // Starting from the current opacity avoids a jump when an earlier fade was still under
        // way. The old text is left in place so that it fades with the line.
        fade->setStartValue(m_resultFade->opacity());
        fade->setEndValue(0.0);
        // A result arriving during the fade shows again; only an empty one hides the line.
        connect(fade, &QPropertyAnimation::finished, m_resultLine, [this] {
            if (m_answers.answerActionResult().isEmpty())
                m_resultLine->hide();
        });
    } else {
        m_resultText->setText(result);
        const bool appearing = m_resultLine->isHidden();
        m_resultLine->show();
        // A line that was hidden fades in from nothing; a replaced text starts at 0.6 and comes
        // back to full, which marks the change without a blink.
        fade->setStartValue(appearing ? 0.0 : 0.6);
        fade->setEndValue(1.0);
    }
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

// Brings the sheet in line with the facade: closes one whose write is gone or replaced, then opens
// one if a write still needs it. When write A gives way to B, both happen in the same call.
void AnswerActionsRow::followStaged()
{
    const bool staged = m_answers.hasStagedAnswerAction();
    const StagedAnswerAction pending = m_answers.stagedAnswerAction();
    // The open sheet stays while the same write is staged, its edits applied or not.
    if (m_sheet && (!staged || m_sheet->pendingID() != pending.id)) {
        AnswerActionConfirmSheet *closing = m_sheet;
        // Cleared before the sheet is hidden, so a nested call finds no sheet rather than the
        // closing one.
        m_sheet = nullptr;
        // Closed by the store, not by the user: nothing more to drop.
        closing->disconnect(&m_answers);
        closing->hide();
        // This can run inside a signal from the sheet itself, as when its Cancel reaches the
        // facade, so the sheet must outlive the current call.
        closing->deleteLater();
    }
    if (!staged || m_sheet)
        return;
    m_sheet = new AnswerActionConfirmSheet(m_answers, pending, this);
    m_sheet->setWindowFlag(Qt::Dialog);
    // Narrows the application-wide modality set in the sheet's constructor to the row's own
    // window, so other windows stay usable.
    m_sheet->setWindowModality(Qt::WindowModal);
    m_sheet->open();
}

} // namespace velmora

#include "moc_AnswerActionsRow.cpp"
