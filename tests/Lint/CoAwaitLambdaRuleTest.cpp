// g++ 12 destroys a lambda twice when it is written inside a co_await expression, which turns
// every by-value capture with a destructor into a double free. This test keeps such lambdas out
// of the code base: name the lambda first, then co_await.
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Blanks comments, string and character literals, keeping offsets and line breaks.
QString stripCommentsAndLiterals(const QString &text)
{
    // Decisions read text and only the blanking goes to out, so looking one character ahead or
    // back still sees the original. Nothing is inserted or removed, which keeps each index valid
    // in both strings.
    QString out = text;
    enum class State { Code, Line, Block, String, Char, Raw } state = State::Code;
    QString rawEnd;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = text[i];
        const QChar next = i + 1 < text.size() ? text[i + 1] : QChar();
        auto blank = [&](qsizetype at) {
            // A line break survives even inside a comment, because offendingLines() counts them to
            // get its line numbers.
            if (out[at] != QLatin1Char('\n'))
                out[at] = QLatin1Char(' ');
        };
        switch (state) {
        case State::Code:
            if (c == QLatin1Char('/') && next == QLatin1Char('/')) {
                state = State::Line;
                blank(i);
            } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
                state = State::Block;
                blank(i);
            } else if (c == QLatin1Char('R') && next == QLatin1Char('"')) {
                // A raw string may carry a delimiter, so its end mark is built from what stands
                // before the parenthesis: R"x( gives )x". A plain quote inside the string then
                // does not end it.
                const qsizetype open = text.indexOf(QLatin1Char('('), i);
                rawEnd = QLatin1Char(')') + text.mid(i + 2, open - i - 2) + QLatin1Char('"');
                state = State::Raw;
                ++i;
            } else if (c == QLatin1Char('"')) {
                state = State::String;
            } else if (c == QLatin1Char('\'') && !(i > 0 && text[i - 1].isLetterOrNumber())) {
                // Reached only if no letter or digit stands before the apostrophe. The separator
                // in 20'000 therefore does not open a literal, which would blank the code after
                // it.
                state = State::Char;
            }
            break;
        case State::Line:
            if (c == QLatin1Char('\n'))
                state = State::Code;
            else
                blank(i);
            break;
        case State::Block:
            blank(i);
            if (c == QLatin1Char('*') && next == QLatin1Char('/')) {
                blank(i + 1);
                ++i;
                state = State::Code;
            }
            break;
        case State::String:
        case State::Char:
            // The backslash and the character after it go together, so an escaped quote does not
            // end the literal. The bound matters when the text ends in a backslash.
            if (c == QLatin1Char('\\')) {
                blank(i);
                if (i + 1 < out.size())
                    blank(i + 1);
                ++i;
            } else if ((state == State::String && c == QLatin1Char('"'))
                       || (state == State::Char && c == QLatin1Char('\''))) {
                state = State::Code;
            } else {
                blank(i);
            }
            break;
        case State::Raw:
            if (text.mid(i, rawEnd.size()) == rawEnd) {
                i += rawEnd.size() - 1;
                state = State::Code;
            } else {
                blank(i);
            }
            break;
        }
    }
    return out;
}

// Says whether one entry of a capture list may stand in a co_await expression. An empty entry
// comes from [], "this" copies just a pointer, and a leading & makes a reference. Everything else
// counts as a by-value capture, = and x = std::move(y) among them, even when the type has no
// destructor.
bool captureIsSafe(QString capture)
{
    capture = capture.trimmed();
    return capture.isEmpty() || capture == QLatin1String("&") || capture == QLatin1String("this")
        || capture.startsWith(QLatin1Char('&'));
}

// Lines (1-based) where a lambda with a by-value capture stands inside a co_await expression.
QList<int> offendingLines(const QString &source)
{
    const QString code = stripCommentsAndLiterals(source);
    QList<int> lines;
    static const QRegularExpression coAwait(QStringLiteral("\\bco_await\\b"));
    for (auto match = coAwait.globalMatch(code); match.hasNext();) {
        // The scan starts after co_await at depth 0 and ends at a closing bracket it did not open,
        // or at a semicolon outside all brackets. In "if (co_await next()) { ... }" the depth goes
        // 1, 0, -1, so the block is not searched.
        const qsizetype start = match.next().capturedEnd();
        int depth = 0;
        for (qsizetype i = start; i < code.size(); ++i) {
            const QChar c = code[i];
            if (c == QLatin1Char('(') || c == QLatin1Char('{') || c == QLatin1Char('[')) {
                if (c == QLatin1Char('[')) {
                    // A [ counts as a subscript when a name, a number or a closing bracket stands
                    // before it, as in values[index]. The test for a preceding [ catches the
                    // second bracket of an attribute; the comparison with [[ below catches the
                    // first.
                    qsizetype before = i - 1;
                    while (before >= 0 && code[before].isSpace())
                        --before;
                    const QChar prev = before >= 0 ? code[before] : QChar();
                    const bool subscript = prev.isLetterOrNumber() || prev == QLatin1Char('_')
                        || prev == QLatin1Char(')') || prev == QLatin1Char(']') || prev == QLatin1Char('[');
                    const qsizetype close = code.indexOf(QLatin1Char(']'), i);
                    if (!subscript && close > i && code.mid(i, 2) != QLatin1String("[[")) {
                        qsizetype after = close + 1;
                        while (after < code.size() && code[after].isSpace())
                            ++after;
                        const QChar following = after < code.size() ? code[after] : QChar();
                        const bool lambda = following == QLatin1Char('(') || following == QLatin1Char('{')
                            || following == QLatin1Char('m') || following == QLatin1Char('-');
                        if (lambda) {
                            // A comma inside an initializer splits it too, but in [x = f(a, b)]
                            // the piece "x = f(a" still counts as by-value, so the lambda is
                            // reported.
                            const QStringList captures = code.mid(i + 1, close - i - 1).split(QLatin1Char(','));
                            if (!std::all_of(captures.begin(), captures.end(), captureIsSafe))
                                lines.push_back(int(code.left(i).count(QLatin1Char('\n'))) + 1);
                            // Lambdas inside its body are made when it runs, not in this expression.
                            qsizetype body = code.indexOf(QLatin1Char('{'), close);
                            if (body > 0) {
                                int braces = 0;
                                for (qsizetype j = body; j < code.size(); ++j) {
                                    if (code[j] == QLatin1Char('{'))
                                        ++braces;
                                    else if (code[j] == QLatin1Char('}') && --braces == 0) {
                                        // Puts the scan on the lambda's closing brace. The
                                        // continue below then skips the depth count, which is
                                        // right because the opening [ and its ] have both been
                                        // passed over.
                                        i = j;
                                        break;
                                    }
                                }
                                continue;
                            }
                        }
                    }
                }
                ++depth;
            } else if (c == QLatin1Char(')') || c == QLatin1Char('}') || c == QLatin1Char(']')) {
                if (--depth < 0)
                    break;
            } else if (c == QLatin1Char(';') && depth == 0) {
                break;
            }
        }
    }
    return lines;
}

TEST(CoAwaitLambdaRule, theCheckFindsWhatItShouldAndNothingElse)
{
    struct Case
    {
        const char *code;
        QList<int> lines;
    };
    const Case cases[] = {
        {"co_await run([state](int) { return 1; });", {1}},
        {"co_await run(a,\n  [x = std::move(y)]() mutable {});", {2}},
        {"co_await run([=] { });", {1}},
        {"co_await run([&](int) {}, [this] {}, [&v] {});", {}},
        {"auto start = [state] {};\nco_await run(std::move(start));", {}},
        {"co_await values[index];", {}},
        {"co_await run(\"[state]()\"); // [x]()", {}},
        {"if (co_await next()) { auto f = [x] {}; }", {}},
        {"co_await run([&] { connect(a, b, [c] {}); }, [d] {});", {1}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(offendingLines(QString::fromUtf8(c.code)), c.lines) << c.code;
}

TEST(CoAwaitLambdaRule, noSourceFileWritesACapturingLambdaInsideCoAwait)
{
    QStringList offenders;
    // This file lies under tests and is scanned as well. Its samples do not count because they are
    // string literals, blanked before the search.
    for (const char *folder : {"src", "tests", "bench"}) {
        QDirIterator it(QStringLiteral(VELMORA_SOURCE_DIR "/") + QLatin1String(folder),
                        {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            // An unreadable file must not pass for one without offenders.
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            // sizeof counts the literal's closing null, which makes up for the slash after the
            // folder: with "/a" it is 3, and "/a/src/x.cpp" becomes "src/x.cpp".
            for (int line : offendingLines(QString::fromUtf8(file.readAll())))
                offenders << path.mid(int(sizeof(VELMORA_SOURCE_DIR))) + QLatin1Char(':') + QString::number(line);
        }
    }
    EXPECT_TRUE(offenders.isEmpty()) << "name these lambdas before the co_await:\n"
                                     << offenders.join(QLatin1Char('\n')).toStdString();
}

} // namespace
