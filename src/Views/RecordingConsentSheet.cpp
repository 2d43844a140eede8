/*
 * Builds a modal dialog that explains recording and turns the user's answer into one call on the
 * commands facade. The constructor lays out the title, bullets, links and buttons, then wires the
 * outcome: confirming calls the facade and accepts, while rejection by button or window close ends
 * in the dialog's rejected signal, which postpones. Key presses are filtered so that Return takes
 * the confirm button's own path and Escape does nothing. Links go through an opener function that
 * the caller can replace.
 */
#include "Views/RecordingConsentSheet.h"

#include "DesignSystem/Icons.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Models/AI/OpportunityEvidence.h"
#include "Presentation/CommandsFacade.h"
#include "Presentation/Presentation.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

#include <optional>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// A symbol drawn in the accent colour at `side` pixels.
class AccentSymbol final : public QWidget
{
public:
    AccentSymbol(QString symbol, int side, int frameWidth, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_symbol(std::move(symbol))
        , m_side(side)
    {
        // The height equals the symbol's side, but the frame may be wider, so symbols of different
        // widths still leave the text beside them in one column.
        setFixedSize(frameWidth, side);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Centres the symbol across the frame: a side of 14 in a frame of 20 starts at x = 3, and
        // 26 in 26 starts at 0. Colour and pixel ratio are looked up at each paint, so a repaint
        // after a theme or screen change picks up the new values.
        painter.drawPixmap((width() - m_side) / 2, 0,
            Icons::tinted(m_symbol, m_side, Theme::accent.resolve(this), devicePixelRatioF()));
    }

private:
    QString m_symbol;
    int m_side;
};

QLabel *text(const QString &content, const FontToken &font)
{
    auto *label = new QLabel(content);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Typo::font(font));
    return label;
}

QLabel *link(
    const QString &title, const QString &identifier, const QUrl &target, const RecordingConsentSheet::LinkOpener &open)
{
    // Both values go into one arg call on purpose. An encoded address may contain sequences such
    // as %20, and a second, chained arg would take the %2 in it for a placeholder.
    auto *label = new QLabel(
        u"<a href=\"%1\">%2</a>"_s.arg(target.toString(QUrl::FullyEncoded).toHtmlEscaped(), title.toHtmlEscaped()));
    label->setObjectName(identifier);
    label->setTextFormat(Qt::RichText);
    label->setFont(Typo::font(Typo::caption));
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // The page opened is the one built here, never the text the label hands back, and only as a
    // plain https link: the site's address is a build setting.
    const std::optional<QString> safe = OpportunityEvidence::safeURL(target.toString(QUrl::FullyEncoded));
    // Both captures are copies, so the handler does not depend on the caller's variables. When the
    // address did not pass the check, the link is still shown but activating it does nothing.
    QObject::connect(label, &QLabel::linkActivated, label, [safe, open](const QString &) {
        if (safe)
            open(QUrl(*safe, QUrl::StrictMode));
    });
    return label;
}

} // namespace

RecordingConsentSheet::RecordingConsentSheet(
    Presentation &presentation, const QString &siteBase, QWidget *parent, LinkOpener openLink)
    : QDialog(parent)
{
    // Has to run before the links are built, because each link keeps its own copy of the opener.
    if (!openLink)
        openLink = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    setObjectName(u"consent.sheet"_s);
    setWindowTitle(tr("Before you record"));
    setModal(true);
    setFixedWidth(480);

    auto *column = new QVBoxLayout(this);
    column->setSpacing(Space::l);
    column->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);

    auto *title = new QHBoxLayout;
    title->setSpacing(Space::m);
    title->addWidget(new AccentSymbol(u"waveform.badge.exclamationmark"_s, 26, 26));
    title->addWidget(text(tr("Before you record"), Typo::title));
    title->addStretch();
    column->addLayout(title);

    auto *bullets = new QVBoxLayout;
    bullets->setSpacing(Space::m);
    const std::pair<QString, QString> lines[] = {
        { u"person.2.wave.2"_s,
            tr("Recording captures everyone on the call — your microphone and the meeting's system audio.") },
        { u"checkmark.shield"_s,
            tr("Many jurisdictions require every participant's consent to record. You are responsible for telling "
               "participants and obtaining consent where the law requires it.") },
        { u"lock.laptopcomputer"_s,
            tr("Transcription runs on this computer by default. Transcript excerpts leave your device only when you "
               "run an AI action.") },
    };
    for (const auto &[symbol, explanation] : lines) {
        auto *row = new QHBoxLayout;
        row->setSpacing(Space::m);
        // Top alignment keeps the symbol beside the first line when the explanation wraps over
        // several.
        row->addWidget(new AccentSymbol(symbol, 14, 20), 0, Qt::AlignTop);
        QLabel *body = text(explanation, Typo::callout);
        body->setWordWrap(true);
        body->setForegroundRole(QPalette::PlaceholderText);
        row->addWidget(body, 1);
        bullets->addLayout(row);
    }
    column->addLayout(bullets);

    // The links get a row of their own: beside both buttons they would squeeze the confirm button
    // below its text's width in the sheet's fixed width.
    auto *links = new QHBoxLayout;
    // The leading slash in the resolved paths replaces whatever path the base has: a base ending
    // in /app gives /privacy, not /app/privacy.
    const QUrl base(siteBase);
    links->addWidget(link(tr("Privacy policy"), u"consent.privacy"_s, base.resolved(QUrl(u"/privacy"_s)), openLink));
    links->addWidget(link(tr("Terms"), u"consent.terms"_s, base.resolved(QUrl(u"/terms"_s)), openLink));
    links->addStretch();
    column->addLayout(links);
    auto *actions = new QHBoxLayout;
    actions->addStretch();
    auto *notNow = new StyledButton(QuietButtonStyle { false }, tr("Not now"), u"consent.notNow"_s);
    auto *confirm
        = new StyledButton(QuietButtonStyle { true }, tr("I understand — start recording"), u"consent.confirm"_s);
    actions->addWidget(notNow);
    actions->addWidget(confirm);
    column->addLayout(actions);

    // The handlers below hold on to this facade by reference, so it must outlive the sheet.
    CommandsFacade &commands = presentation.commands();
    // Postponing happens once, on rejection, whichever way the sheet was closed.
    connect(notNow, &QAbstractButton::clicked, this, &QDialog::reject);
    // Calls the facade before accepting. Accepting does not emit rejected, so a confirmed sheet
    // does not also postpone.
    connect(confirm, &QAbstractButton::clicked, this, [this, &commands] {
        commands.confirmRecordingConsent();
        accept();
    });
    m_confirm = confirm;
    confirm->setFocus();
    // Closing the window any other way postpones, like "Not now".
    connect(this, &QDialog::rejected, &commands, &CommandsFacade::postponeRecordingConsent);
}

void RecordingConsentSheet::keyPressEvent(QKeyEvent *event)
{
    // Return confirms wherever focus is; there is no cancel key.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Goes through the button instead of repeating its handler, so key and mouse share one
        // path.
        m_confirm->click();
        return;
    }
    // QDialog would turn Escape into reject(), which here would count as postponing, so the key
    // stops at this point.
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}

RecordingConsentSheet::~RecordingConsentSheet() = default;

} // namespace velmora

#include "moc_RecordingConsentSheet.cpp"
