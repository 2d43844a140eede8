#pragma once

#include "Models/AI/FactCheckOutcome.h"
#include "Models/FactClaim.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace velmora {

// What the fact-check sheet shows of the store's fact-check state: which view fills it, its
// caption, the web row and each claim card's lines, decided here so they are tested without a
// window. The sheet itself only lays them out.
namespace FactCheckSheetText {

// The sheet's state fields, as the store published them.
struct State
{
    bool checking = false;
    QList<FactClaim> claims;
    std::optional<QString> error; // present even when its text is empty
    std::optional<FactCheckWebSearchOutcome> search;
};

// First match wins: running (checking, no claims), failed (an error, no claims), results (any
// claims), else empty.
enum class Content { running, failed, results, empty };
Content content(const State &state);

// The web lane reported that it ran.
bool webLaneRan(const std::optional<FactCheckWebSearchOutcome> &search);
QString caption(const std::optional<FactCheckWebSearchOutcome> &search);

// "Verify on the web": off while a check runs and when the server has no web search.
bool verifyEnabled(const State &state);
QString verifyHelp(const std::optional<FactCheckWebSearchOutcome> &search);
// "Try again": off while a check runs.
bool retryEnabled(const State &state);

// The web row's status: none without a report; the search count when the lane ran, else why it
// did not, shown as a warning.
struct WebStatus
{
    QString text;
    bool warning = false;

    bool operator==(const WebStatus &) const = default;
};
std::optional<WebStatus> webStatus(const State &state);

// An address the sheet may open: plain https with a host, as the evidence rules accept it.
std::optional<QUrl> openableURL(const std::optional<QString> &address);

// A link line: the page's title when it has one, else its host, else the address as sent.
struct Link
{
    QUrl url;
    QString label;
    QString help; // the address as sent

    bool operator==(const Link &) const = default;
};

// The consulted pages under the claims: only when the lane ran with sources; of the first five,
// those with an address that may be opened.
QList<Link> consultedSources(const std::optional<FactCheckWebSearchOutcome> &search);

// The colour a verdict is drawn in; the view maps it to its token.
enum class Tone { verified, danger, amber, muted };

// One claim card.
struct Card
{
    QString badge; // upper-cased verdict word
    Tone tone = Tone::muted;
    bool web = false; // checked against a retrieved page ("web" exactly)
    std::optional<QString> confidence; // "High", "Medium", "Low"
    QString text;
    std::optional<QString> explanation;
    std::optional<QString> quote; // between “ and ”
    std::optional<Link> link; // web claims only
    std::optional<QString> counterQuestion;

    bool operator==(const Card &) const = default;
};
Card card(const FactClaim &claim);

QString badgeWord(FactClaim::Status status); // "Verified", "Needs source", …
Tone tone(FactClaim::Status status);

} // namespace FactCheckSheetText

} // namespace velmora
