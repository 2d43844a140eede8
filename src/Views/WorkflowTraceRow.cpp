/*
 * Builds the whole row in the constructor from one step: a body with symbol, two text lines and
 * app name, and beside it a Retry button when the step allows one. Nothing is updated later, so a
 * changed step or a changed answer from canRetry needs a new row. The wording, the symbol and the
 * accessible names come from the WorkflowTrace functions, while this code decides colours, fonts
 * and sizes.
 */
#include "Views/WorkflowTraceRow.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "Presentation/WorkflowTraceRules.h"
#include "Views/ThemedWidgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr FontToken rowMedium { 11, QFont::Medium };
constexpr FontToken rowSemibold { 11, QFont::DemiBold };
constexpr int rowAppNameWidth = 100;

ThemedLabel *rowLine(const QString &text, const FontToken &font, DynamicColor color, QWidget *parent)
{
    auto *label = new ThemedLabel(text, font, color, parent);
    label->setElidesAtEnd(true);
    return label;
}

} // namespace

WorkflowTraceRow::WorkflowTraceRow(const WorkflowStep &step, const std::function<bool(const QString &)> &canRetry,
    const std::function<void(const QString &)> &onRetry, QWidget *parent)
    : QWidget(parent)
    , m_step(step)
{
    using Status = WorkflowStep::Status;
    const bool failed = step.status == Status::failed;
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, Space::xs, 0, Space::xs);
    row->setSpacing(Space::s);

    // The body reads as one element: operation, app and status word.
    auto *body = new QWidget(this);
    body->setAccessibleName(WorkflowTrace::rowAccessibleName(step));
    auto *line = new QHBoxLayout(body);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(Space::s);
    line->addWidget(new SymbolView(WorkflowTrace::statusSymbol(step.status), 12,
                        failed ? Theme::danger : Theme::inkTertiary, 15, body),
        0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(Space::xs);
    ThemedLabel *operation = rowLine(WorkflowTrace::operation(step),
        step.status == Status::running ? rowSemibold : Typo::caption, Theme::inkSecondary, body);
    // The width comes from the stretch alone, so a long operation is elided and cannot widen the
    // row.
    operation->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(operation);
    ThemedLabel *outcome
        = rowLine(WorkflowTrace::outcome(step), Typo::caption, failed ? Theme::danger : Theme::inkTertiary, body);
    outcome->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Keeps the line's height the same whatever the outcome text is, even a blank one.
    outcome->setFixedHeight(14);
    texts->addWidget(outcome);
    line->addLayout(texts, 1);
    ThemedLabel *app = rowLine(WorkflowTrace::appName(step), rowMedium, Theme::inkSecondary, body);
    app->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A longer app name is elided at this cap and leaves the rest of the line to the texts.
    app->setMaximumWidth(rowAppNameWidth);
    line->addWidget(app, 0, Qt::AlignVCenter);
    row->addWidget(body, 1);

    const std::optional<QString> provider = WorkflowTrace::providerID(step);
    // The order matters: the provider is tested before it is dereferenced, and canRetry is tested
    // for being empty before it is called.
    if (failed && provider && canRetry && onRetry && canRetry(*provider)) {
        // The provider ends the identifier, so provider "docs" gives "prompt.activity.retry.docs"
        // and the buttons of different apps can be told apart.
        auto *retry = new StyledButton(QuietButtonStyle {}, u"Retry"_s, u"prompt.activity.retry."_s + *provider, this);
        retry->setLabelParts({ .font = rowMedium });
        retry->setAccessibleName(WorkflowTrace::retryAccessibleName(step));
        retry->setToolTip(
            u"Check this app again and create an updated answer. Keeps this answer and reuses earlier checks."_s);
        // Captures copies, because the referenced callback and the local provider may be gone when
        // the click comes.
        connect(retry, &QAbstractButton::clicked, this, [onRetry, id = *provider] { onRetry(id); });
        row->addWidget(retry, 0, Qt::AlignVCenter);
    }
}

WorkflowTraceRow::~WorkflowTraceRow() = default;

} // namespace velmora

#include "moc_WorkflowTraceRow.cpp"
