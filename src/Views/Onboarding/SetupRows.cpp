/*
 * Provides the card rows of the recording setup panel and the small widgets inside them. Each card
 * derives from OnboardingRow, which paints the frame and lays out the icon and texts, a trailing
 * column for controls and a footer across the card. The cards keep little state of their own:
 * update takes the current facts, asks SetupPanelText which control and wording apply, and shows,
 * hides or refills widgets that the constructor built once. Clicks leave only as signals, so a
 * card looks the same until its update is called again.
 */
#include "SetupRows.h"

#include "DesignSystem/Icons.h"
#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Typo.h"
#include "Onboarding/CaptureProbeRunner.h"
#include "Views/ThemedWidgets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Borrows only the size of the caption token and sets its own weight, so status texts stay in step
// with the captions around them when that size changes.
constexpr FontToken captionMedium { Typo::onboardingCaption.size, QFont::Medium };

StyledButton *quietButton(const QString &text, bool prominent, QWidget *parent)
{
    return new StyledButton(QuietButtonStyle { prominent }, text, QString(), parent);
}

ThemedLabel *caption(const QString &text, DynamicColor color, QWidget *parent)
{
    auto *label = new ThemedLabel(text, Typo::onboardingCaption, color, parent);
    // Wrapping lets a long text make its card taller instead of wider.
    label->setWordWrap(true);
    return label;
}

} // namespace

DynamicColor tintColor(SetupPanelText::Tint tint)
{
    switch (tint) {
    case SetupPanelText::Tint::good:
        return Theme::speakerYou;
    case SetupPanelText::Tint::warning:
        return Theme::amber;
    case SetupPanelText::Tint::secondary:
        return Theme::inkSecondary;
    case SetupPanelText::Tint::tertiary:
        return Theme::inkTertiary;
    case SetupPanelText::Tint::ink:
        return Theme::ink;
    }
    // Reached only by a value outside the enumerators. The switch has no default label, so a
    // compiler that warns about unhandled enumerators can point out a new tint.
    return Theme::ink;
}

// ---- OnboardingRow ----

OnboardingRow::OnboardingRow(
    const QString &icon, DynamicColor iconTint, const QString &title, const QString &detail, QWidget *parent)
    : QWidget(parent)
    , m_title(new ThemedLabel(title, Typo::onboardingBodyMedium, Theme::ink, this))
    , m_detail(caption(detail, Theme::inkTertiary, this))
    , m_trailing(new QVBoxLayout)
    , m_footer(new QVBoxLayout)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(Space::m, Space::m, Space::m, Space::m);
    column->setSpacing(Space::s);
    auto *header = new QHBoxLayout;
    header->setSpacing(Space::m);
    header->addWidget(new SymbolView(icon, 15, iconTint, 22, this), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_title);
    texts->addWidget(m_detail);
    // The stretch gives the texts all the width that the icon and the trailing controls leave
    // over.
    header->addLayout(texts, 1);
    header->addSpacing(Space::s);
    m_trailing->setSpacing(Space::xs);
    m_trailing->setAlignment(Qt::AlignTop | Qt::AlignRight);
    // The trailing and footer layouts start empty and without a parent; adding them to the header
    // and the column ties them to this widget. Subclasses fill them afterwards.
    header->addLayout(m_trailing);
    column->addLayout(header);
    m_footer->setSpacing(Space::xs);
    column->addLayout(m_footer);
    // The accessible name stays the title; setDetail does not touch it.
    setAccessibleName(title);
}

OnboardingRow::~OnboardingRow() = default;

void OnboardingRow::setDetail(const QString &detail)
{
    m_detail->setText(detail);
}

QString OnboardingRow::title() const
{
    return m_title->text();
}

QString OnboardingRow::detail() const
{
    return m_detail->text();
}

void OnboardingRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 1 px pen is centred on its path, so the frame is inset by half a pixel: in a 300 px wide
    // row it runs from 0.5 to 299.5 and the stroke covers 0 to 300 without being cut at the edge.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(Theme::hairline.resolve(this), 1));
    painter.setBrush(Theme::surface.resolve(this));
    painter.drawRoundedRect(frame, Radius::s, Radius::s);
}

// ---- SymbolLabel ----

SymbolLabel::SymbolLabel(const QString &symbol, const QString &text, DynamicColor color, QWidget *parent)
    : QWidget(parent)
    , m_symbol(new SymbolView(symbol, 12, color, this))
    , m_text(new ThemedLabel(text, captionMedium, color, this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Space::xs);
    row->addWidget(m_symbol);
    row->addWidget(m_text);
}

SymbolLabel::~SymbolLabel() = default;

void SymbolLabel::set(const QString &symbol, const QString &text, DynamicColor color)
{
    // An empty symbol hides the icon, so the row layout gives its space to the text. The hidden
    // view keeps its previous symbol and colour until a later call names a new one.
    m_symbol->setVisible(!symbol.isEmpty());
    if (!symbol.isEmpty())
        m_symbol->setSymbol(symbol, color);
    m_text->setText(text);
    m_text->setColor(color);
}

QString SymbolLabel::text() const
{
    return m_text->text();
}

// ---- PermissionRow ----

PermissionRow::PermissionRow(PermissionPrompt::Kind kind, QWidget *parent)
    : OnboardingRow(SetupPanelText::permissionCard(kind).icon, Theme::accent,
        SetupPanelText::permissionCard(kind).title, SetupPanelText::permissionCard(kind).detail, parent)
    , m_titleText(SetupPanelText::permissionCard(kind).title)
    , m_granted(new SymbolLabel(u"checkmark.circle.fill"_s, u"Granted"_s, Theme::speakerYou, this))
    , m_openSettings(quietButton(u"Open Settings"_s, false, this))
    , m_enable(quietButton(u"Enable"_s, false, this))
{
    // All three controls share the trailing column, and update leaves at most one of them visible.
    trailing()->addWidget(m_granted, 0, Qt::AlignRight);
    trailing()->addWidget(m_openSettings, 0, Qt::AlignRight);
    trailing()->addWidget(m_enable, 0, Qt::AlignRight);
    connect(m_enable, &QAbstractButton::clicked, this, &PermissionRow::enableClicked);
    connect(m_openSettings, &QAbstractButton::clicked, this, &PermissionRow::openSettingsClicked);
    // Without this first call all three controls would show together until the real state arrives.
    update(false, false, false);
}

PermissionRow::~PermissionRow() = default;

void PermissionRow::update(bool granted, bool alreadyAsked, bool settingsAvailable)
{
    using Control = SetupPanelText::PermissionControl;
    m_control = SetupPanelText::permissionControl(granted, alreadyAsked, settingsAvailable);
    m_granted->setVisible(m_control == Control::granted);
    m_openSettings->setVisible(m_control == Control::openSettings);
    m_enable->setVisible(m_control == Control::enable);
    // The cast gives the conditional a common type: m_granted is a SymbolLabel and the other two
    // are StyledButtons, and neither pointer converts to the other.
    QWidget *shown = m_control == Control::granted ? static_cast<QWidget *>(m_granted)
        : m_control == Control::openSettings       ? m_openSettings
                                                   : m_enable;
    // The row's title goes into the name, so that a screen reader can tell one row's control from
    // the same control in another row.
    shown->setAccessibleName(SetupPanelText::permissionAccessibleLabel(m_control, m_titleText));
}

// ---- ProbeMeter ----

ProbeMeter::ProbeMeter(const QString &label, const QString &symbol, DynamicColor tint, QWidget *parent)
    : QWidget(parent)
    , m_label(label)
    , m_symbol(symbol)
    , m_tint(tint)
{
    // With the hint below, the meter is exactly 18 px high while its width takes whatever the
    // footer offers.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(SetupPanelText::meterAccessibleLabel(m_label, 0));
}

ProbeMeter::~ProbeMeter() = default;

QSize ProbeMeter::sizeHint() const
{
    return { 160, 18 };
}

void ProbeMeter::setLevels(double level, double peak)
{
    // Repeated levels cost nothing: no repaint and no change of accessible name.
    if (level == m_level && peak == m_peak)
        return;
    m_level = level;
    m_peak = peak;
    // The name is built from the peak, not the momentary level.
    setAccessibleName(SetupPanelText::meterAccessibleLabel(m_label, peak));
    QWidget::update();
}

void ProbeMeter::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    constexpr double symbolFrame = 18;
    // The symbol keeps 18 px at the right, with a gap of Space::s before it. A widget narrower
    // than the two together gets a bar of zero width rather than a negative one.
    const double barWidth = std::max(0.0, width() - symbolFrame - Space::s);
    // Centres the 5 px bar: at a height of 18 its top is at 6.5.
    const double barTop = (height() - 5) / 2.0;
    const SetupPanelText::MeterGeometry geometry = SetupPanelText::meterGeometry(barWidth, m_level, m_peak);
    const QColor tint = m_tint.resolve(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::surfaceSunken.resolve(this));
    painter.drawRoundedRect(QRectF(0, barTop, barWidth, 5), 2.5, 2.5);
    QColor level = tint;
    // Scales the tint's own alpha instead of replacing it, and leaves the peak mark, drawn in the
    // full tint, distinct from the level beneath it.
    level.setAlphaF(level.alphaF() * 0.85);
    painter.setBrush(level);
    painter.drawRoundedRect(QRectF(0, barTop, geometry.levelWidth, 5), 2.5, 2.5);
    // Tests whether there is a peak position at all, so a peak at x = 0 is still drawn.
    if (geometry.peakX) {
        painter.setBrush(tint);
        painter.drawRoundedRect(QRectF(*geometry.peakX, barTop, 2, 5), 1, 1);
    }
    const QColor symbolColor = geometry.heard ? tint : Theme::inkTertiary.resolve(this);
    const QPixmap symbol = Icons::tinted(m_symbol, 12, symbolColor, devicePixelRatioF());
    // The 12 px symbol is centred in its 18 px frame, hence the 3 px offset: in a meter 160 wide
    // and 18 high it is drawn from x = 145 and y = 3.
    painter.drawPixmap(QPointF(width() - symbolFrame + 3, (height() - 12) / 2.0), symbol);
}

// ---- CaptureCheckRow ----

CaptureCheckRow::CaptureCheckRow(QWidget *parent)
    : OnboardingRow(u"waveform.badge.magnifyingglass"_s, Theme::accent, u"Capture check"_s,
        SetupPanelText::captureCheckDetail(false), parent)
    , m_spinner(new ActivitySpinner(14, Theme::inkSecondary, this))
    , m_run(quietButton(u"Run test"_s, false, this))
    , m_mic(new ProbeMeter(u"You"_s, u"waveform"_s, Theme::speakerYou, this))
    , m_system(new ProbeMeter(u"System audio"_s, u"speaker.wave.3.fill"_s, Theme::speakerThem, this))
    , m_status(new ThemedLabel(QString(), captionMedium, Theme::inkTertiary, this))
    , m_failure(caption(QString(), Theme::inkTertiary, this))
{
    // The accessible name is fixed here, while update changes the visible text with the state of
    // the check.
    m_run->setAccessibleName(u"Run capture check"_s);
    trailing()->addWidget(m_spinner, 0, Qt::AlignRight);
    trailing()->addWidget(m_run, 0, Qt::AlignRight);
    footer()->addWidget(m_mic);
    footer()->addWidget(m_system);
    m_status->setWordWrap(true);
    footer()->addWidget(m_status);
    footer()->addWidget(m_failure);
    connect(m_run, &QAbstractButton::clicked, this, &CaptureCheckRow::startClicked);
}

CaptureCheckRow::~CaptureCheckRow() = default;

// Redraws the whole card from the runner's present state and remembers nothing between calls, so
// it has to be called again whenever the runner or either permission changes.
void CaptureCheckRow::update(const CaptureProbeRunner &probe, bool micGranted, bool screenRecordingGranted)
{
    using Control = SetupPanelText::CaptureCheckControl;
    setDetail(SetupPanelText::captureCheckDetail(probe.isRunning()));
    const Control control = SetupPanelText::captureCheckControl(probe.isRunning(), probe.verdict().has_value());
    // Spinner and button take turns in the same place: exactly one of them shows.
    m_spinner->setVisible(control == Control::progress);
    m_run->setVisible(control != Control::progress);
    m_run->setText(SetupPanelText::captureCheckControlText(control));
    // Levels are passed on whether or not a check is running; the meters themselves drop values
    // that have not changed.
    m_mic->setLevels(probe.micLevel(), probe.micPeak());
    m_system->setLevels(probe.systemLevel(), probe.systemPeak());
    const SetupPanelText::CaptureStatus status
        = SetupPanelText::captureStatus(probe.verdict(), probe.isRunning(), micGranted, screenRecordingGranted);
    m_status->setText(status.text);
    m_status->setColor(tintColor(status.tint));
    m_status->setAccessibleName(SetupPanelText::captureStatusAccessibleLabel(status));
    // With no failure the label is hidden, so it leaves no gap in the footer, and its text is
    // emptied, so no earlier reason lingers.
    m_failure->setVisible(probe.startFailure().has_value());
    m_failure->setText(probe.startFailure().value_or(QString()));
}

QString CaptureCheckRow::statusText() const
{
    return m_status->text();
}

QString CaptureCheckRow::buttonText() const
{
    // isVisibleTo asks whether the button would show if the row did, so the answer is also right
    // before the row is on screen, where isVisible would be false.
    return m_run->isVisibleTo(this) ? m_run->text() : QString();
}

// ---- ProgressBar ----

ProgressBar::ProgressBar(int width, QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(width, 6);
}

ProgressBar::~ProgressBar() = default;

void ProgressBar::setFraction(double fraction)
{
    // Out-of-range values are pinned, so 1.2 fills the bar and -0.1 leaves it empty. The fill then
    // stays within the track: 0.5 of a 96 px bar paints 48 px.
    m_fraction = std::clamp(fraction, 0.0, 1.0);
    QWidget::update();
}

void ProgressBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::surfaceSunken.resolve(this));
    painter.drawRoundedRect(QRectF(rect()), 3, 3);
    painter.setBrush(Theme::accent.resolve(this));
    painter.drawRoundedRect(QRectF(0, 0, width() * m_fraction, height()), 3, 3);
}

// ---- ModelWarmupRow ----

ModelWarmupRow::ModelWarmupRow(QWidget *parent)
    : OnboardingRow(u"cpu"_s, Theme::accent, SetupPanelText::modelTitle(), QString(), parent)
    , m_download(quietButton(u"Download"_s, false, this))
    , m_progress(new QWidget(this))
    , m_spinner(new ActivitySpinner(12, Theme::inkSecondary, m_progress))
    , m_bar(new ProgressBar(96, m_progress))
    , m_progressText(new ThemedLabel(QString(), Typo::onboardingCaption, Theme::inkSecondary, m_progress))
    , m_ready(new SymbolLabel(u"checkmark.circle.fill"_s, u"Ready"_s, Theme::speakerYou, this))
    , m_failed(new QWidget(this))
    , m_message(caption(QString(), Theme::amber, this))
{
    // Spinner, bar and text are children of m_progress, so hiding that one widget hides all three,
    // whatever their own flags say.
    auto *progress = new QHBoxLayout(m_progress);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(Space::xs);
    progress->addWidget(m_spinner);
    progress->addWidget(m_bar);
    progress->addWidget(m_progressText);
    auto *failed = new QHBoxLayout(m_failed);
    failed->setContentsMargins(0, 0, 0, 0);
    failed->setSpacing(Space::xs);
    StyledButton *retry = quietButton(u"Retry"_s, false, m_failed);
    failed->addWidget(retry);
    // A braced list in a range-for needs one element type, hence the casts to QWidget beside the
    // two members that already are. The four controls share the trailing column, and the
    // constructor does not choose between them, so update has to run before the row is shown.
    for (QWidget *control :
        { static_cast<QWidget *>(m_download), m_progress, static_cast<QWidget *>(m_ready), m_failed })
        trailing()->addWidget(control, 0, Qt::AlignRight);
    // The reason a preparation failed is read whole: across the card, wrapped, under the detail.
    m_message->setObjectName(u"setup.model.failure"_s);
    // For the end-to-end tests, which follow a first download from the button to the bytes.
    m_download->setObjectName(u"setup.model.download"_s);
    m_progressText->setObjectName(u"setup.model.progress"_s);
    m_message->setVisible(false);
    footer()->addWidget(m_message);
    // The first download and a retry raise the same signal; the receiver cannot tell from it which
    // button was pressed.
    connect(m_download, &QAbstractButton::clicked, this, &ModelWarmupRow::retryClicked);
    connect(retry, &QAbstractButton::clicked, this, &ModelWarmupRow::retryClicked);
}

ModelWarmupRow::~ModelWarmupRow() = default;

void ModelWarmupRow::update(const RecordingReadiness::ModelState &model, const QString &approxDownload,
    std::optional<double> fraction, const std::optional<QString> &status, const QString &bytes)
{
    using Control = SetupPanelText::ModelControl;
    setDetail(SetupPanelText::modelDetail(approxDownload));
    m_control = SetupPanelText::modelControl(model);
    m_download->setVisible(m_control == Control::download);
    m_progress->setVisible(m_control == Control::progress);
    m_ready->setVisible(m_control == Control::ready);
    m_failed->setVisible(m_control == Control::retry);
    // A known fraction shows the bar and an unknown one the spinner. A fraction of 0 counts as
    // known and gives an empty bar, since only the optional's presence is tested.
    m_spinner->setVisible(!fraction);
    m_bar->setVisible(fraction.has_value());
    m_bar->setFraction(fraction.value_or(0));
    // Has to come before the width is measured below, which reads the label's new text. The
    // minimum is worked out on each update, so it also shrinks again when the text gets shorter.
    m_progressText->setText(SetupPanelText::modelProgressText(fraction, status));
    // The byte count appears only as a tooltip, on both the bar and the text, so it can be found
    // over either.
    m_bar->setToolTip(bytes);
    m_progressText->setToolTip(bytes);
    // The progress line is never cut: the detail beside it wraps instead.
    m_progressText->setMinimumWidth(m_progressText->fontMetrics().horizontalAdvance(m_progressText->text()) + 2);
    m_message->setText(model.message);
    // A message that comes with any other state stays hidden, and a failure without a message
    // leaves no empty line in the footer.
    m_message->setVisible(m_control == Control::retry && !model.message.isEmpty());
}

// ---- RelaunchRow ----

RelaunchRow::RelaunchRow(QWidget *parent)
    : OnboardingRow(QString::fromLatin1(SetupPanelText::relaunchIcon), Theme::inkSecondary,
        SetupPanelText::relaunchTitle(), SetupPanelText::relaunchDetail(QString()), parent)
    , m_settings(quietButton(QString::fromLatin1(SetupPanelText::relaunchSettingsText), false, this))
{
    // Kept in a local because nothing about this button changes later; only the settings button is
    // shown or hidden by update.
    StyledButton *check = quietButton(QString::fromLatin1(SetupPanelText::relaunchCheckText), false, this);
    check->setAccessibleName(u"Run capture check again"_s);
    trailing()->addWidget(m_settings, 0, Qt::AlignRight);
    trailing()->addWidget(check, 0, Qt::AlignRight);
    connect(m_settings, &QAbstractButton::clicked, this, &RelaunchRow::settingsClicked);
    connect(check, &QAbstractButton::clicked, this, &RelaunchRow::checkClicked);
}

RelaunchRow::~RelaunchRow() = default;

// The constructor fills the detail for an empty output name, so the card already reads properly
// before the first call here.
void RelaunchRow::update(const QString &output, bool settingsAvailable)
{
    setDetail(SetupPanelText::relaunchDetail(output));
    m_settings->setVisible(settingsAvailable);
}

// ---- KeyringRow ----

KeyringRow::KeyringRow(QWidget *parent)
    : OnboardingRow(u"key"_s, Theme::accent, u"Keyring"_s, QString(), parent)
    , m_status(new SymbolLabel(QString(), QString(), Theme::inkTertiary, this))
{
    trailing()->addWidget(m_status, 0, Qt::AlignRight);
    // The label was built without symbol or text; this fills it and hides the empty icon.
    update(SetupPanelText::KeyringState::checking);
}

KeyringRow::~KeyringRow() = default;

void KeyringRow::update(SetupPanelText::KeyringState state)
{
    using State = SetupPanelText::KeyringState;
    const SetupPanelText::KeyringCard card = SetupPanelText::keyringCard(state);
    setDetail(card.detail);
    // The symbol follows the state alone, whereas the colour below looks at card.good first. A new
    // good state would therefore need its own case here, or it would show the exclamation mark in
    // the good colour.
    const QString symbol = state == State::unlocked ? u"checkmark.circle.fill"_s
        : state == State::checking                  ? QString()
                                                    : u"exclamationmark.circle"_s;
    m_status->set(symbol, card.status,
        card.good                      ? Theme::speakerYou
            : state == State::checking ? Theme::inkTertiary
                                       : Theme::amber);
}

QString KeyringRow::statusText() const
{
    return m_status->text();
}

} // namespace velmora

#include "moc_SetupRows.cpp"
