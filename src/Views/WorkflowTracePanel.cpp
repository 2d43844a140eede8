#include "WorkflowTracePanel.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "Views/ThemedWidgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr qsizetype foldedSteps = 6;
constexpr qsizetype foldedSources = 3;

QString statusMark(WorkflowStep::Status status)
{
    switch (status.value) {
    case WorkflowStep::Status::succeeded:
        return u"✓"_s;
    case WorkflowStep::Status::running:
        return u"…"_s;
    case WorkflowStep::Status::failed:
        return u"✕"_s;
    case WorkflowStep::Status::pending:
    case WorkflowStep::Status::skipped:
    case WorkflowStep::Status::cancelled:
    case WorkflowStep::Status::noResults:
        break;
    }
    return u"·"_s;
}

QString counted(qsizetype count, const QString &one, const QString &many)
{
    return count == 1 ? QString(u"1 "_s + one) : QString(QString::number(count) + u' ' + many);
}

} // namespace

WorkflowTracePanel::WorkflowTracePanel(Options options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_toggle(new StyledButton(QuietButtonStyle {}, {}, u"answer.trace.toggle"_s, this))
    , m_stop(new StyledButton(QuietButtonStyle {}, u"Stop"_s, u"answer.trace.stop"_s, this))
    , m_details(new QWidget(this))
    , m_detailRows(new QVBoxLayout(m_details))
{
    setObjectName(u"answer.trace"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, Space::s);
    column->setSpacing(Space::xs);
    auto *header = new QHBoxLayout;
    header->setSpacing(Space::s);
    header->addWidget(m_toggle);
    header->addStretch(1);
    header->addWidget(m_stop);
    column->addLayout(header);
    column->addWidget(m_details);
    m_detailRows->setContentsMargins(Space::m, 0, 0, 0);
    m_detailRows->setSpacing(Space::xxs);
    connect(m_toggle, &QAbstractButton::clicked, this, [this] { setExpanded(!m_expanded); });
    connect(m_stop, &QAbstractButton::clicked, this, [this] {
        if (m_options.onStop)
            m_options.onStop();
    });
    rebuild();
}

WorkflowTracePanel::~WorkflowTracePanel() = default;

void WorkflowTracePanel::setTrace(
    const QList<WorkflowStep> &steps, bool streaming, const std::optional<PromptActivitySnapshot> &activity)
{
    if (steps == m_options.steps && streaming == m_options.streaming && activity == m_options.activity)
        return;
    m_options.steps = steps;
    m_options.streaming = streaming;
    m_options.activity = activity;
    rebuild();
}

void WorkflowTracePanel::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    rebuild();
}

QString WorkflowTracePanel::summary() const
{
    if (m_options.streaming) {
        for (const WorkflowStep &step : m_options.steps) {
            if (step.status == WorkflowStep::Status::running)
                return step.label;
        }
        return u"Working…"_s;
    }
    QStringList parts;
    if (!m_options.steps.isEmpty())
        parts << counted(m_options.steps.size(), u"step"_s, u"steps"_s);
    if (m_options.activity) {
        if (!m_options.activity->sources().isEmpty())
            parts << counted(m_options.activity->sources().size(), u"source"_s, u"sources"_s);
        if (const auto &origin = m_options.activity->origin())
            parts << u"From “%1”"_s.arg(origin->title);
    }
    return parts.join(u" · "_s);
}

void WorkflowTracePanel::rebuild()
{
    const bool hasSources = m_options.activity && !m_options.activity->sources().isEmpty();
    const bool hasContent = !m_options.steps.isEmpty() || (m_options.activity && !m_options.activity->isEmpty());
    setVisible(hasContent || m_options.streaming);
    m_toggle->setText(summary());
    m_toggle->setAccessibleName(summary());
    m_toggle->setEnabled(hasContent);
    m_toggle->setLabelParts({ .leadingSymbol = m_expanded ? u"chevron.down"_s : u"chevron.right"_s,
        .leadingSide = 9,
        .font = Typo::caption });
    m_stop->setVisible(m_options.streaming && bool(m_options.onStop));

    while (QLayoutItem *item = m_detailRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_details->setVisible(m_expanded && hasContent);
    if (!m_expanded)
        return;
    const qsizetype stepLimit = m_showAllSteps ? m_options.steps.size() : foldedSteps;
    for (qsizetype i = 0; i < m_options.steps.size() && i < stepLimit; ++i) {
        const WorkflowStep &step = m_options.steps.at(i);
        auto *row = new QWidget(m_details);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(Space::s);
        QString text = statusMark(step.status) + u' ' + step.label;
        if (step.detail && !step.detail->isEmpty())
            text += u" — "_s + *step.detail;
        auto *label = new ThemedLabel(text, Typo::caption, Theme::inkSecondary, row);
        label->setWordWrap(true);
        line->addWidget(label, 1);
        const QString provider = step.app ? step.app->id : QString();
        if (step.status == WorkflowStep::Status::failed && !provider.isEmpty() && m_options.canRetry
            && m_options.canRetry(provider)) {
            auto *retry = new StyledButton(QuietButtonStyle {}, u"Retry"_s, u"answer.trace.retry."_s + provider, row);
            connect(retry, &QAbstractButton::clicked, this, [this, provider] {
                if (m_options.onRetry)
                    m_options.onRetry(provider);
            });
            line->addWidget(retry);
        }
        m_detailRows->addWidget(row);
    }
    if (!m_showAllSteps && m_options.steps.size() > foldedSteps) {
        auto *more = new StyledButton(QuietButtonStyle {}, u"Show all %1 steps"_s.arg(m_options.steps.size()),
            u"answer.trace.allSteps"_s, m_details);
        connect(more, &QAbstractButton::clicked, this, [this] {
            m_showAllSteps = true;
            QMetaObject::invokeMethod(
                this, [this] { rebuild(); }, Qt::QueuedConnection);
        });
        m_detailRows->addWidget(more, 0, Qt::AlignLeft);
    }
    if (!hasSources)
        return;
    const QList<PromptActivitySnapshot::Source> &sources = m_options.activity->sources();
    const qsizetype sourceLimit = m_showAllSources ? sources.size() : foldedSources;
    for (qsizetype i = 0; i < sources.size() && i < sourceLimit; ++i) {
        const PromptActivitySnapshot::Source &source = sources.at(i);
        auto *label = new ThemedLabel(
            source.providerName + u" · "_s + source.excerpt, Typo::caption, Theme::inkTertiary, m_details);
        label->setElidesAtEnd(true);
        label->setToolTip(source.excerpt);
        m_detailRows->addWidget(label);
    }
    if (!m_showAllSources && sources.size() > foldedSources) {
        auto *more = new StyledButton(
            QuietButtonStyle {}, u"Show all %1 sources"_s.arg(sources.size()), u"answer.trace.allSources"_s, m_details);
        connect(more, &QAbstractButton::clicked, this, [this] {
            m_showAllSources = true;
            QMetaObject::invokeMethod(
                this, [this] { rebuild(); }, Qt::QueuedConnection);
        });
        m_detailRows->addWidget(more, 0, Qt::AlignLeft);
    }
}

} // namespace velmora
