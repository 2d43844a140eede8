/*
 * Shows one of several model downloads at a time, with its message, progress and a retry button.
 * Any change in one of the watched statuses runs follow(), which asks shownStatus() which one to
 * show and sets the widgets from it. The retry and hide buttons and the painting ask shownStatus()
 * again, so they act on the pick of that moment. Hiding is remembered by text, so a new message
 * brings the banner back.
 */
#include "Views/ModelDownloadBanner.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "Presentation/ModelDownloadStatusFacade.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

ModelDownloadBanner::ModelDownloadBanner(ModelDownloadStatusFacade &status, const QString &identifier, QWidget *parent)
    : ModelDownloadBanner(QList<ModelDownloadStatusFacade *> { &status }, identifier, parent)
{ }

ModelDownloadBanner::ModelDownloadBanner(
    QList<ModelDownloadStatusFacade *> statuses, const QString &identifier, QWidget *parent)
    : QWidget(parent)
    , m_statuses(std::move(statuses))
    , m_symbol(new SymbolView(u"arrow.down.circle"_s, 13, Theme::accent, this))
    , m_message(new ThemedLabel({}, Typo::caption, Theme::ink, this))
    , m_progress(new QProgressBar(this))
    , m_retry(new StyledButton(QuietButtonStyle { .prominent = true }, u"Try again"_s, identifier + u".retry"_s, this))
{
    // shownStatus() falls back to the first entry, so the list must hold at least one. The assert
    // checks this in debug builds; the statuses must also outlive the banner, which keeps plain
    // pointers to them.
    Q_ASSERT(!m_statuses.isEmpty());
    setObjectName(identifier);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(Space::m, Space::m, Space::m, Space::m);
    row->setSpacing(Space::s);
    row->addWidget(m_symbol, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(Space::xs);
    m_message->setWordWrap(true);
    m_message->setObjectName(identifier + u".message"_s);
    texts->addWidget(m_message);
    // QProgressBar counts in whole numbers, so a fraction is shown in thousandths: 0.4567 becomes
    // 457.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    m_progress->setAccessibleName(u"Model download progress"_s);
    texts->addWidget(m_progress);
    row->addLayout(texts, 1);
    row->addWidget(m_retry, 0, Qt::AlignTop);
    connect(m_retry, &QAbstractButton::clicked, this, [this] { shownStatus().retry(); });
    auto *dismiss = new StyledButton(IconButtonStyle { 22 }, u"Hide"_s, identifier + u".dismiss"_s, this);
    dismiss->setSymbol(u"xmark"_s);
    dismiss->setToolTip(u"Hide"_s);
    row->addWidget(dismiss, 0, Qt::AlignTop);
    connect(dismiss, &QAbstractButton::clicked, this, [this] {
        // Keeps the text that was hidden and not a plain flag, so follow() can tell the same news
        // from new news.
        m_dismissedText = shownStatus().text();
        follow();
    });
    // addNotifier() returns a handle, and the callback is dropped when that handle is destroyed.
    // Storing them in m_notifiers keeps the banner listening.
    for (ModelDownloadStatusFacade *status : std::as_const(m_statuses))
        m_notifiers << status->bindableText().addNotifier([this] { follow(); })
                    << status->bindableShown().addNotifier([this] { follow(); })
                    << status->bindableFailed().addNotifier([this] { follow(); })
                    << status->bindableFraction().addNotifier([this] { follow(); })
                    << status->bindableCanRetry().addNotifier([this] { follow(); });
    follow();
}

ModelDownloadBanner::~ModelDownloadBanner() = default;

QString ModelDownloadBanner::message() const
{
    return m_message->text();
}

// The order of the list breaks ties. With the first status downloading and the second failed, both
// shown, the second is returned. If none is shown, the first is returned and follow() hides the
// banner.
ModelDownloadStatusFacade &ModelDownloadBanner::shownStatus() const
{
    // A failure before news of progress; otherwise the first with something to say.
    for (ModelDownloadStatusFacade *status : m_statuses)
        if (status->shown() && status->failed())
            return *status;
    for (ModelDownloadStatusFacade *status : m_statuses)
        if (status->shown())
            return *status;
    return *m_statuses.first();
}

void ModelDownloadBanner::follow()
{
    const ModelDownloadStatusFacade &status = shownStatus();
    const QString text = status.text();
    m_message->setText(text);
    m_message->setAccessibleName(text);
    const bool failed = status.failed();
    m_symbol->setSymbol(
        failed ? u"exclamationmark.triangle.fill"_s : u"arrow.down.circle"_s, failed ? Theme::danger : Theme::accent);
    const double fraction = status.fraction();
    // A negative fraction means there is no progress to show: the bar is hidden and its value goes
    // back to 0.
    m_progress->setVisible(fraction >= 0);
    m_progress->setValue(fraction >= 0 ? int(std::lround(fraction * 1000)) : 0);
    m_retry->setVisible(status.canRetry());
    // Must come before the visibility below. If one message was hidden and a failure then brings
    // another text, the memory is cleared here and the banner shows again in the same pass.
    if (!m_dismissedText.isEmpty() && m_dismissedText != text)
        m_dismissedText.clear();
    setVisible(status.shown() && m_dismissedText.isEmpty());
}

void ModelDownloadBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), Radius::m, Radius::m);
    // Picks the failure colour from the same status as the symbol, so the background and the icon
    // agree.
    painter.fillPath(shape, (shownStatus().failed() ? Theme::dangerSoft : Theme::accentSoft).resolve(this));
}

} // namespace velmora
