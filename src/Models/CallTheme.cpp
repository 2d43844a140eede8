/*
 * Picks a conversation theme from spoken text by counting keyword hits, and supplies the fixed
 * texts that belong to each theme. Control runs from infer() to signals(), which joins the goal
 * and the transcript's tail, lower-cases them and tests every theme's keywords at word starts;
 * infer() then compares only the number of hits. Decoding goes from fromJson() to fromRawValue(),
 * which searches allCases() for a matching raw text. No state is kept between calls, so the caller
 * passes the theme currently held back in.
 */
#include "CallTheme.h"

#include "Platform/Text/UnicodeText.h"

#include <QHashFunctions>
#include <QTextBoundaryFinder>

#include <unicode/uchar.h>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Counts characters through text::suffixCharacters and applies to the transcript alone; the goal
// is searched in full. Because only the tail counts, hits from early in a long call drop out and
// the inferred theme can change as the talk moves on.
constexpr qsizetype transcriptSearchCharacters = 4000;

// Gives the paragraph as separate lines, which guidance() joins. The switch has no default label,
// so a compiler that warns about unhandled enumerators can point to a newly added theme.
QStringList guidanceLines(CallTheme::Value theme)
{
    switch (theme) {
    case CallTheme::sales:
        return {
            u"SKILL PACK — Sales & deal execution. Frame everything around advancing the deal."_s,
            u"Qualify with MEDDIC (Metrics, Economic buyer, Decision criteria & process, Identify"_s,
            u"pain, Champion); surface and disarm objections early; convert interest into a"_s,
            u"concrete, dated next step and a mutual action plan. Watch for pricing, procurement,"_s,
            u"and competitor signals, and for single-threading. Bar: every output moves the deal"_s,
            u"toward a committed next step."_s,
        };
    case CallTheme::hiring:
        return {
            u"SKILL PACK — Hiring & interviewing. Run a structured, competency-based interview."_s,
            u"Separate signal from noise; tie every judgment to observed evidence, not vibes; probe"_s,
            u"with behavioral follow-ups (situation → action → result); guard against halo and"_s,
            u"affinity bias. Bar: assessments are evidence-linked and role-relevant, and the next"_s,
            u"question fills the biggest evidence gap."_s,
        };
    case CallTheme::product:
        return {
            u"SKILL PACK — Product & discovery. Reason in jobs-to-be-done and opportunity → solution."_s,
            u"Separate problems from solutions; validate the underlying need before scoping;"_s,
            u"prioritize with a clear rubric (impact vs. effort / RICE); name assumptions and the"_s,
            u"cheapest test. Bar: decisions trace back to a real user problem and a way to measure"_s,
            u"success."_s,
        };
    case CallTheme::engineering:
        return {
            u"SKILL PACK — Engineering review. Evaluate designs on trade-offs, not preferences."_s,
            u"Weigh scope, complexity, reliability, and cost; surface dependencies and failure"_s,
            u"modes; separate must-fix from nice-to-have; timebox spikes for unknowns. Bar:"_s,
            u"recommendations name the trade-off accepted and the riskiest assumption to validate."_s,
        };
    case CallTheme::fundraising:
        return {
            u"SKILL PACK — Fundraising & investor. Tell a metrics-backed narrative: problem,"_s,
            u"why-now, traction, market, and the ask. Lead with the numbers that matter (growth,"_s,
            u"retention, unit economics); pre-empt the obvious objections; keep the story tight and"_s,
            u"defensible. Bar: every claim is backed by a metric or a credible proof point."_s,
        };
    case CallTheme::customerSuccess:
        return {
            u"SKILL PACK — Customer success & renewal. Track value realization and account health."_s,
            u"Surface adoption, sentiment, and risk signals; connect usage to the customer's"_s,
            u"outcomes; spot expansion and churn early; drive to a clear success plan. Bar: outputs"_s,
            u"tie the conversation to renewal/expansion risk and a next step that protects the"_s,
            u"account."_s,
        };
    case CallTheme::leadership:
        return {
            u"SKILL PACK — 1:1 & coaching. Use a GROW frame (Goal, Reality, Options, Will). Listen"_s,
            u"for growth, blockers, and morale; ask more than you tell; convert insight into an"_s,
            u"owned commitment; handle sensitive topics with candor and care. Bar: the person leaves"_s,
            u"with a clear next step they chose."_s,
        };
    case CallTheme::legal:
        return {
            u"SKILL PACK — Legal & contract review. Read for obligations, risk, and ambiguity."_s,
            u"Identify who must do what by when; flag one-sided terms, undefined language, and"_s,
            u"liability/IP exposure; separate deal-breakers from negotiable redlines. This is"_s,
            u"analysis, not legal advice. Bar: each flag names the risk, the clause, and a suggested"_s,
            u"redline."_s,
        };
    case CallTheme::strategy:
        return {
            u"SKILL PACK — Strategy & planning. Think in objectives, trade-offs, and second-order"_s,
            u"effects. Separate goals from tactics; make the key bet and its assumptions explicit;"_s,
            u"consider what could go wrong and the counter-move. Bar: recommendations connect to the"_s,
            u"objective and name what you're deliberately NOT doing."_s,
        };
    case CallTheme::standup:
        return {
            u"SKILL PACK — Standup & status. Optimize for blockers and commitments. Separate"_s,
            u"progress from plan; surface each blocker with an owner and an unblock path; keep it"_s,
            u"terse. Bar: every blocker has an owner and a next step — no status theater."_s,
        };
    // An empty list is the signal for "no paragraph"; guidance() turns it into nullopt.
    case CallTheme::general:
        return {};
    }
    // Reached only when the value is none of the enumerators; it also gives the function a return
    // on every path.
    return {};
}

// Swift's Character.isLetter / isNumber, which look at a character's first scalar.
bool isLetterOrNumber(char32_t scalar)
{
    // The alphabetic property covers letters of every script, so Cyrillic works like Latin. The
    // numeric type covers more than 0 to 9, for instance "½". An underscore or a hyphen is
    // neither, so "deal" in "re-deal" counts as starting a word.
    return u_hasBinaryProperty(UChar32(scalar), UCHAR_ALPHABETIC)
        || u_getIntPropertyValue(UChar32(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// True at the start of the text or right after a character that is neither a letter nor a number.
bool isWordStart(const QString &text, qsizetype at, QTextBoundaryFinder &graphemes)
{
    // Nothing precedes position 0, so there is no character to examine.
    if (at == 0)
        return true;
    // The finder is shared between calls and remembers where it last stood, so it has to be
    // positioned before each step back. It must have been built over this same text, otherwise the
    // boundaries would not fit the offsets.
    graphemes.setPosition(at);
    const qsizetype previous = graphemes.toPreviousBoundary();
    if (previous < 0)
        return true;
    // Takes the whole preceding character and judges it by its first scalar. An "é" written as "e"
    // plus a combining accent is therefore judged by the "e", and a surrogate pair is joined
    // before the test instead of being looked at by halves.
    const char32_t first = QStringView(text).mid(previous, at - previous).toUcs4().value(0);
    return !isLetterOrNumber(first);
}

// Checks the start of a word but leaves its end open, which is what lets a stem such as "сделк"
// hit "сделка" and "close" hit "closed".
bool hitsAtWordStart(const QString &text, const QString &keyword, QTextBoundaryFinder &graphemes)
{
    // A match inside a word does not end the search. In "ideal deal" the first match, at 1,
    // follows the letter "i" and is passed over; the next, at 6, follows a space and counts.
    for (qsizetype at = text.indexOf(keyword); at >= 0; at = text.indexOf(keyword, at + 1)) {
        if (isWordStart(text, at, graphemes))
            return true;
    }
    return false;
}

} // namespace

// These texts are the stored form: toJson() writes them and fromRawValue() compares against them.
// Changing one makes values written earlier fail to decode, and two themes with the same text
// could not be told apart.
QString CallTheme::rawValue() const
{
    switch (value) {
    case sales:
        return u"sales"_s;
    case hiring:
        return u"hiring"_s;
    case product:
        return u"product"_s;
    case engineering:
        return u"engineering"_s;
    case fundraising:
        return u"fundraising"_s;
    case customerSuccess:
        return u"customerSuccess"_s;
    case leadership:
        return u"leadership"_s;
    case legal:
        return u"legal"_s;
    case strategy:
        return u"strategy"_s;
    case standup:
        return u"standup"_s;
    case general:
        return u"general"_s;
    }
    return {};
}

// For display only. Decoding compares with rawValue(), so the wording here can change without
// affecting stored values.
QString CallTheme::label() const
{
    switch (value) {
    case sales:
        return u"Sales / deal"_s;
    case hiring:
        return u"Hiring / interview"_s;
    case product:
        return u"Product / discovery"_s;
    case engineering:
        return u"Engineering review"_s;
    case fundraising:
        return u"Fundraising / investor"_s;
    case customerSuccess:
        return u"Customer success"_s;
    case leadership:
        return u"1:1 / coaching"_s;
    case legal:
        return u"Legal / contract"_s;
    case strategy:
        return u"Strategy / planning"_s;
    case standup:
        return u"Standup / status"_s;
    case general:
        return u"General"_s;
    }
    return {};
}

QString CallTheme::symbol() const
{
    switch (value) {
    case sales:
        return u"dollarsign.circle"_s;
    case hiring:
        return u"person.badge.plus"_s;
    case product:
        return u"shippingbox"_s;
    case engineering:
        return u"gearshape.2"_s;
    case fundraising:
        return u"chart.line.uptrend.xyaxis"_s;
    case customerSuccess:
        return u"heart.text.square"_s;
    case leadership:
        return u"person.2"_s;
    case legal:
        return u"checkmark.seal"_s;
    case strategy:
        return u"map"_s;
    case standup:
        return u"checklist.checked"_s;
    case general:
        return u"bubble.left.and.bubble.right"_s;
    }
    return {};
}

// The lines are joined by line feeds with none at the end, so a caller that appends more text has
// to add its own separator.
std::optional<QString> CallTheme::guidance() const
{
    const QStringList lines = guidanceLines(value);
    if (lines.isEmpty())
        return std::nullopt;
    return lines.join(u'\n');
}

// Entries must be in lower case, because signals() lower-cases the searched text and the match is
// case-sensitive. Forms that are not prefixes of one another need separate entries, as "price" and
// "pricing" do. A word may belong to several themes and then scores for each: "churn" counts for
// both product and customer success, so it cannot separate the two.
QStringList CallTheme::keywords() const
{
    switch (value) {
    case sales:
        return { u"deal"_s, u"pricing"_s, u"price"_s, u"discount"_s, u"prospect"_s, u"demo"_s, u"quota"_s, u"close"_s,
            u"contract"_s, u"procurement"_s, u"renewal"_s, u"upsell"_s, u"pipeline"_s, u"budget"_s, u"buyer"_s,
            u"proposal"_s, u"сделк"_s, u"цен"_s, u"скидк"_s, u"клиент"_s, u"продаж"_s, u"контракт"_s, u"закупк"_s,
            u"продлен"_s, u"бюджет"_s };
    case hiring:
        return { u"candidate"_s, u"interview"_s, u"hire"_s, u"hiring"_s, u"resume"_s, u"cv"_s, u"competency"_s,
            u"onboarding"_s, u"offer"_s, u"recruiter"_s, u"screening"_s, u"role fit"_s, u"кандидат"_s, u"интервью"_s,
            u"найм"_s, u"резюме"_s, u"компетенц"_s, u"онбординг"_s, u"рекрутер"_s };
    case product:
        return { u"user"_s, u"feature"_s, u"roadmap"_s, u"backlog"_s, u"mvp"_s, u"launch"_s, u"retention"_s,
            u"activation"_s, u"churn"_s, u"persona"_s, u"usability"_s, u"requirement"_s, u"adoption"_s, u"ux"_s,
            u"пользовател"_s, u"функци"_s, u"дорожн"_s, u"бэклог"_s, u"запуск"_s, u"удержан"_s, u"активац"_s,
            u"персон"_s, u"требован"_s, u"продукт"_s };
    case engineering:
        return { u"architecture"_s, u"api"_s, u"database"_s, u"latency"_s, u"scaling"_s, u"deploy"_s, u"incident"_s,
            u"bug"_s, u"refactor"_s, u"migration"_s, u"infra"_s, u"rollout"_s, u"tech debt"_s, u"sprint"_s,
            u"архитектур"_s, u"баз данных"_s, u"задержк"_s, u"масштаб"_s, u"депло"_s, u"инцидент"_s, u"баг"_s,
            u"рефактор"_s, u"миграц"_s, u"инфраструктур"_s, u"техдолг"_s, u"спринт"_s };
    case fundraising:
        return { u"investor"_s, u"raise"_s, u"round"_s, u"valuation"_s, u"cap table"_s, u"runway"_s, u"arr"_s, u"mrr"_s,
            u"traction"_s, u"term sheet"_s, u"seed"_s, u"series"_s, u"pitch"_s, u"dilution"_s, u"инвестор"_s,
            u"раунд"_s, u"оценк"_s, u"каптейбл"_s, u"взлетн"_s, u"выручк"_s, u"трекшн"_s, u"питч"_s };
    case customerSuccess:
        return { u"renewal"_s, u"churn"_s, u"adoption"_s, u"onboarding"_s, u"health"_s, u"escalation"_s,
            u"success plan"_s, u"qbr"_s, u"account"_s, u"csat"_s, u"nps"_s, u"satisfaction"_s, u"продлен"_s, u"отток"_s,
            u"внедрен"_s, u"онбординг"_s, u"эскалац"_s, u"аккаунт"_s, u"удовлетвор"_s };
    case leadership:
        // Punctuation or spaces within an entry do no harm, since only the character before the
        // match is tested. In "11:1" the match for "1:1" follows a digit and is no hit.
        return { u"1:1"_s, u"one-on-one"_s, u"feedback"_s, u"growth"_s, u"career"_s, u"promotion"_s, u"morale"_s,
            u"coaching"_s, u"development"_s, u"check-in"_s, u"wellbeing"_s, u"performance review"_s, u"обратн"_s,
            u"рост"_s, u"карьер"_s, u"повышен"_s, u"морал"_s, u"коучинг"_s, u"развит"_s, u"эффективност"_s };
    case legal:
        return { u"contract"_s, u"clause"_s, u"liability"_s, u"indemnity"_s, u"nda"_s, u"terms"_s, u"agreement"_s,
            u"compliance"_s, u"gdpr"_s, u"warranty"_s, u"sla"_s, u"breach"_s, u"jurisdiction"_s, u"redline"_s,
            u"договор"_s, u"пункт"_s, u"ответствен"_s, u"услов"_s, u"соглашен"_s, u"комплаенс"_s, u"гарант"_s,
            u"нарушен"_s, u"юрисдикц"_s };
    case strategy:
        return { u"strategy"_s, u"okr"_s, u"objective"_s, u"roadmap"_s, u"planning"_s, u"quarter"_s, u"priorities"_s,
            u"vision"_s, u"tradeoff"_s, u"allocation"_s, u"initiative"_s, u"north star"_s, u"стратег"_s, u"цель"_s,
            u"дорожн"_s, u"планирован"_s, u"квартал"_s, u"приоритет"_s, u"виден"_s, u"компромисс"_s, u"инициатив"_s };
    case standup:
        return { u"standup"_s, u"stand-up"_s, u"blocker"_s, u"yesterday"_s, u"today"_s, u"status update"_s, u"sprint"_s,
            u"ticket"_s, u"in progress"_s, u"daily"_s, u"стендап"_s, u"блокер"_s, u"вчера"_s, u"сегодня"_s, u"статус"_s,
            u"спринт"_s, u"тикет"_s, u"в работе"_s };
    // Without keywords this theme cannot appear in the result of signals(); infer() returns it as
    // the fallback instead.
    case general:
        return {};
    }
    return {};
}

// The comparison is exact, so "Sales" finds nothing while "sales" does.
std::optional<CallTheme> CallTheme::fromRawValue(const QString &raw)
{
    for (CallTheme theme : allCases()) {
        if (theme.rawValue() == raw)
            return theme;
    }
    return std::nullopt;
}

// A new enumerator has to be added here as well: decoding, signals() and infer() all walk this
// list, and a theme left out could be neither read back nor detected. The order also matters to
// infer(), where the earlier of two equally strong themes becomes the leading one.
QList<CallTheme> CallTheme::allCases()
{
    return { sales, hiring, product, engineering, fundraising, customerSuccess, leadership, legal, strategy, standup,
        general };
}

QJsonValue CallTheme::toJson(const CodingOptions &) const
{
    return rawValue();
}

// Fails with a different kind for a missing value, a value of the wrong type and an unknown text.
// An unknown theme is an error and does not become `general`.
CallTheme CallTheme::fromJson(const QJsonValue &value, const CodingOptions &, const QString &path)
{
    // Tested before the string check, because null and undefined are not strings either and would
    // otherwise be reported as a type mismatch.
    if (value.isNull() || value.isUndefined())
        throw DecodingError(DecodingError::Kind::ValueNotFound, path, u"expected a call theme"_s);
    if (!value.isString())
        throw DecodingError(DecodingError::Kind::TypeMismatch, path, u"expected a string"_s);
    if (auto theme = fromRawValue(value.toString()))
        return *theme;
    throw DecodingError(DecodingError::Kind::DataCorrupted, path, u"unknown call theme \"%1\""_s.arg(value.toString()));
}

QMap<CallTheme, QStringList> CallTheme::signals(const QString &goal, const QString &transcript)
{
    // The space keeps the two texts apart. Without it a keyword that opens the transcript would
    // directly follow the goal's last letter and no longer stand at a word start.
    const QString searchText
        = text::lowercased(goal + u' ' + text::suffixCharacters(transcript, transcriptSearchCharacters));
    QMap<CallTheme, QStringList> result;
    // The joined text holds at least the separating space, so it has to be trimmed before the
    // test; a plain isEmpty() would not be true even with both inputs empty.
    if (text::trimmedSpacesAndTabs(searchText).isEmpty())
        return result;
    // Built over the lower-cased text, since the match positions refer to that string and changing
    // case can change a text's length. One finder serves all keywords.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, searchText);
    for (CallTheme theme : allCases()) {
        QStringList hits;
        for (const QString &keyword : theme.keywords()) {
            // A keyword is listed once however often it is spoken, so "deal, deal, deal" gives one
            // hit and the score measures variety, not repetition.
            if (hitsAtWordStart(searchText, keyword, graphemes))
                hits.append(keyword);
        }
        if (!hits.isEmpty())
            result.insert(theme, hits);
    }
    return result;
}

// Works in two stages: it finds the highest and second-highest scores, then applies either the
// rule for keeping a held theme or the stricter rule for choosing afresh.
CallTheme CallTheme::infer(const QString &goal, const QString &transcript, std::optional<CallTheme> holding)
{
    const QMap<CallTheme, QStringList> hits = signals(goal, transcript);
    // A theme without hits is absent from the map; value() then gives an empty list and the score
    // is 0.
    const auto score = [&hits](CallTheme theme) { return qsizetype(hits.value(theme).size()); };

    qsizetype bestScore = 0;
    qsizetype runnerUpScore = 0;
    CallTheme best = general;
    for (CallTheme theme : allCases()) {
        if (theme == general)
            continue;
        const qsizetype themeScore = score(theme);
        // With scores of 2, 4 and 3 in list order, best and runner-up go from 2 and 0 to 4 and 2,
        // then to 4 and 3. The old best must move down before it is overwritten. An equal score
        // fails this test but raises the runner-up to the same number, which is how a tie is
        // recognised below.
        if (themeScore > bestScore) {
            runnerUpScore = bestScore;
            bestScore = themeScore;
            best = theme;
        } else if (themeScore > runnerUpScore) {
            runnerUpScore = themeScore;
        }
    }

    // Holding `general` is treated like holding nothing, so it gets no advantage over a detected
    // theme.
    if (holding && *holding != general) {
        const qsizetype heldScore = score(*holding);
        // The margin of two stops the theme from flickering between close scores. With 2 hits for
        // the held theme, a rival with 3 does not replace it but one with 4 does. A held theme
        // with no hits left gets no protection and falls through to the fresh choice.
        if (heldScore >= 1)
            return bestScore >= heldScore + 2 ? best : *holding;
    }
    // Scores of 2 and 1 choose the leader; 2 and 2 are a tie, and a lone hit is too little, so
    // both end in `general`.
    if (bestScore >= 2 && bestScore > runnerUpScore)
        return best;
    return general;
}

// Hashes the same value that equality compares, so equal themes hash alike. The leading :: is
// needed because lookup would otherwise stop at the overloads in this namespace, which do not
// accept an int.
size_t qHash(CallTheme theme, size_t seed) noexcept
{
    return ::qHash(int(theme.value), seed);
}

} // namespace velmora
