/*
 * Checks the inline layer of the Markdown subset: text is split into plain, bold, code and link
 * runs, and options decide which links are recognised and which can be tapped. Most tests turn the
 * runs into a short string with describe() and compare that. Others check the link descriptors,
 * the visible text, the links found in a whole document and the reading of file targets. The last
 * part passes activated links to routeMarkdownLink() and records which callback it picks.
 */
#include "model/markdown/markdown_inline.h"
#include "model/markdown/markdown_link_router.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// A compact picture of the runs: plain text as is, bold in **, code in `, links as
// [text→url] with "!" when tappable.
QString describe(const QList<MdInlineRun>& runs)
{
    QString out;
    for (const MdInlineRun& run : runs) {
        QString piece;
        switch (run.kind) {
        case MdInlineRun::Kind::Plain:
            piece = run.text;
            break;
        case MdInlineRun::Kind::Code:
            piece = u'`' + run.text + u'`';
            break;
        case MdInlineRun::Kind::Link:
            // The link is dereferenced without a check, so a run of kind Link has to carry one.
            piece = u'[' + run.text + u"→"_s + run.link->activation.url
                + (run.tappable ? u"!"_s : QString()) + u']';
            break;
        }
        // Bold is a flag beside the kind, so a link can be bold as well. The bar after each run
        // makes the run borders visible.
        out += run.bold ? u"**"_s + piece + u"**"_s : piece;
        out += u'|';
    }
    return out;
}

MdInlineOptions interactive()
{
    MdInlineOptions options;
    options.linksInteractive = true;
    return options;
}

// The first closing mark wins: in ***a*** bold opens at the first two asterisks, holds *a and
// leaves one asterisk over. Bold and code do not cross a line break, but link text may. Empty
// pairs stay plain, and an explicit link inside bold stays literal text. A web target ends at the
// first closing parenthesis and may not contain a space.
TEST(MarkdownInline, SplitsBoldCodeAndLinks)
{
    struct Case {
        QString text;
        QString runs;
    };
    const QList<Case> cases {
        { u"a **b** c"_s, u"a |**b**| c|"_s },
        { u"****"_s, u"****|"_s },
        { u"***a***"_s, u"***a**|*|"_s },
        { u"**a\nb**"_s, u"**a\nb**|"_s },
        { u"``"_s, u"``|"_s },
        { u"`a`b`"_s, u"`a`|b`|"_s },
        { u"`a\nb`"_s, u"`a\nb`|"_s },
        { u"**[x](https://a.example)**"_s, u"**[x](https://a.example)**|"_s },
        { u"[x](https://a.example/p) y"_s, u"[x→https://a.example/p!]| y|"_s },
        { u"[x](https://a.example/a b)"_s, u"[x](https://a.example/a b)|"_s },
        { u"[x](<a b.txt>)"_s, u"[x](<a b.txt>)|"_s },
        { u"[x](https://a.example/a)b)"_s, u"[x→https://a.example/a!]|b)|"_s },
        { u"[x](mailto:a@b.example)"_s, u"[x→mailto:a@b.example]|"_s },
        { u"[a\nb](https://a.example)"_s, u"[a\nb→https://a.example!]|"_s },
        { u"[](https://a.example)"_s, u"[](https://a.example)|"_s },
    };
    // Appending the input to the message identifies the failing row, as the loop gives them no
    // names.
    for (const Case& c : cases)
        EXPECT_EQ(describe(markdownInlineRuns(c.text, interactive(), u"block:0"_s)), c.runs)
            << c.text.toStdString();
}

// Recognising a link and making it tappable are separate decisions: a link that is not allowed
// usually still becomes a link run, only without the exclamation mark.
TEST(MarkdownInline, LinkOptionsDecideWhatIsTappable)
{
    MdInlineOptions files = interactive();
    files.allowFileLinks = true;
    // A target in angle brackets with a space is a link only when file links are allowed; the test
    // above shows it staying plain without them.
    EXPECT_EQ(
        describe(markdownInlineRuns(u"[x](<a b.txt>)"_s, files, u"k"_s)), u"[x→<a b.txt>!]|"_s);
    EXPECT_EQ(describe(markdownInlineRuns(u"[x](src/a.cpp:12)"_s, files, u"k"_s)),
        u"[x→src/a.cpp:12!]|"_s);
    EXPECT_EQ(describe(markdownInlineRuns(u"[x](src/a.cpp)"_s, interactive(), u"k"_s)),
        u"[x→src/a.cpp]|"_s);

    MdInlineOptions workbench = interactive();
    EXPECT_EQ(describe(markdownInlineRuns(u"[w](pelican://page/a)"_s, workbench, u"k"_s)),
        u"[w→pelican://page/a]|"_s);
    workbench.allowWorkbenchLinks = true;
    EXPECT_EQ(describe(markdownInlineRuns(u"[w](pelican://page/a)"_s, workbench, u"k"_s)),
        u"[w→pelican://page/a!]|"_s);

    MdInlineOptions bare = interactive();
    bare.detectBareLinks = true;
    // The full stop after the first address is not part of the link. Unlike explicit links, bare
    // addresses are also found inside bold text, and their runs keep the bold flag.
    EXPECT_EQ(describe(markdownInlineRuns(
                  u"go https://a.example. **see http://b.example**"_s, bare, u"k"_s)),
        u"go |[https://a.example→https://a.example!]|. |**see **|**[http://b.example→http://b.example!]**|"_s);

    // With linksInteractive off, links are still split out and carry their URL, but none is
    // tappable.
    MdInlineOptions inert = bare;
    inert.linksInteractive = false;
    EXPECT_EQ(
        describe(markdownInlineRuns(u"[x](https://a.example) https://b.example"_s, inert, u"k"_s)),
        u"[x→https://a.example]| |[https://b.example→https://b.example]|"_s);

    // The callback has three answers: false blocks the link, true allows it, and an empty optional
    // leaves the decision to the other options, which allow the third address.
    MdInlineOptions vetoed = bare;
    vetoed.canActivateLink = [](const MarkdownLinkActivation& a) -> std::optional<bool> {
        if (a.url.contains(u"no"_s))
            return false;
        if (a.url.contains(u"yes"_s))
            return true;
        return std::nullopt;
    };
    EXPECT_EQ(describe(markdownInlineRuns(
                  u"https://no.example https://yes.example https://any.example"_s, vetoed, u"k"_s)),
        u"[https://no.example→https://no.example]| |[https://yes.example→https://yes.example!]| "
        u"|[https://any.example→https://any.example!]|"_s);
}

// A descriptor identifies a link by block key and source offsets. The explicit link covers its
// whole markup, from the bracket at 3 to the exclusive end 25. The bare one covers only the
// address, 28 to 45, without the asterisks around it.
TEST(MarkdownInline, DescriptorsNameBlockAndOffsets)
{
    MdInlineOptions bare = interactive();
    bare.detectBareLinks = true;
    // The cell key extends the block key with the two numbers: block 2 with -1 and 1 gives
    // block:2:table:-1:1.
    const auto runs = markdownInlineRuns(u"ab [x](https://a.example) **https://b.example**"_s, bare,
        markdownTableCellKey(markdownBlockKey(2), -1, 1));
    ASSERT_EQ(runs.size(), 4);
    const MarkdownLinkDescriptor explicitLink { u"block:2:table:-1:1"_s, 3, 25,
        { u"https://a.example"_s, MarkdownLinkKind::Explicit } };
    EXPECT_EQ(runs[1].link, explicitLink);
    const MarkdownLinkDescriptor bareLink { u"block:2:table:-1:1"_s, 28, 45,
        { u"https://b.example"_s, MarkdownLinkKind::Bare } };
    EXPECT_EQ(runs[3].link, bareLink);
    EXPECT_NE(qHash(explicitLink), qHash(bareLink));
}

// The visible text drops the marks and keeps the labels. The flag says whether file links count as
// links; without it their source stays visible.
TEST(MarkdownInline, VisibleTextAndActivations)
{
    EXPECT_EQ(visibleMarkdownText(u"**b** `c` [l](https://x.example) [f](<a b>)"_s, false),
        u"b c l [f](<a b>)"_s);
    EXPECT_EQ(visibleMarkdownText(u"[f](<a b>)"_s, true), u"f"_s);

    // Mixes heading, paragraph, table and code block. Web links are expected in document order,
    // while the file link, the workbench link and the address in the code block are left out.
    const QString text = u"# Title https://h.example\n\nsee [a](https://a.example) and "
                         u"[f](file.txt) [w](pelican://page/x) **https://b.example**\n\n"
                         u"| c |\n|---|\n| https://c.example |\n\n```\nhttps://code.example\n```"_s;
    const QList<MarkdownLinkActivation> expected {
        { u"https://h.example"_s, MarkdownLinkKind::Bare },
        { u"https://a.example"_s, MarkdownLinkKind::Explicit },
        { u"https://b.example"_s, MarkdownLinkKind::Bare },
        { u"https://c.example"_s, MarkdownLinkKind::Bare },
    };
    EXPECT_EQ(markdownLinkActivations(text), expected);
    EXPECT_TRUE(markdownLinkActivations(u"```\nhttps://a.example\n```"_s).isEmpty());
}

// With default options only the explicit web link counts. Workbench links and bare addresses each
// need their own option before the same text gives true.
TEST(MarkdownInline, InteractiveLinksInCells)
{
    MdInlineOptions options;
    EXPECT_TRUE(markdownContainsInteractiveLink(u"[a](https://a.example)"_s, options));
    EXPECT_FALSE(markdownContainsInteractiveLink(u"[w](pelican://page/a)"_s, options));
    EXPECT_FALSE(markdownContainsInteractiveLink(u"https://a.example"_s, options));
    options.allowWorkbenchLinks = true;
    options.detectBareLinks = true;
    EXPECT_TRUE(markdownContainsInteractiveLink(u"[w](pelican://page/a)"_s, options));
    EXPECT_TRUE(markdownContainsInteractiveLink(u"see https://a.example"_s, options));
}

TEST(MarkdownInline, StaysLinearOnMegabyteInputs)
{
    // Each of these makes a backtracking pattern rescan the rest of the text at every position.
    const int n = 1 << 20;
    // The inputs are openers that never close, or delimiters repeated in long rows. No time is
    // measured, so a quadratic scan shows up as a test that hardly ends, not as a failed
    // expectation.
    for (const QString& text :
        { QString(n, u'['), QString(n / 2, u'[') + u"](x"_s + QString(n / 2, u'y'),
            u"**"_s.repeated(n / 4) + u"\n"_s, u"[a]("_s.repeated(n / 4), QString(n, u'`') }) {
        const auto runs = markdownInlineRuns(text, interactive(), u"k"_s);
        EXPECT_FALSE(runs.isEmpty());
        EXPECT_EQ(visibleMarkdownText(text, true).size() > 0, true);
    }
}

// A file target loses its angle brackets, its file scheme and a trailing position such as :12:5 or
// #L3-L9, and percent escapes are decoded. A file URL may name no host or localhost, without user
// or port. Other schemes, queries, other fragments, backslashes and control characters give no
// path. Neither does %ZZ, which is no escape, or %FF, which is not valid UTF-8.
TEST(MarkdownFilePath, AcceptsLocalPathsOnly)
{
    const QList<std::pair<QString, std::optional<QString>>> cases {
        { u"src/main.cpp"_s, u"src/main.cpp"_s },
        { u"<docs/a b.md>"_s, u"docs/a b.md"_s },
        { u"file:///home/u/a.txt"_s, u"/home/u/a.txt"_s },
        { u"file://localhost/home/u/a.txt"_s, u"/home/u/a.txt"_s },
        { u"src/a.cpp:12"_s, u"src/a.cpp"_s },
        { u"src/a.cpp:12:5"_s, u"src/a.cpp"_s },
        { u"src/a.cpp#L12"_s, u"src/a.cpp"_s },
        { u"src/a.cpp#L3-L9"_s, u"src/a.cpp"_s },
        { u"src/a.cpp:7#L3"_s, u"src/a.cpp"_s },
        { u"文档/说明.md"_s, u"文档/说明.md"_s },
        { u"a%20b.txt"_s, u"a b.txt"_s },
        { u"https://a.example/x"_s, std::nullopt },
        { u"file://server/share/a"_s, std::nullopt },
        { u"file://u@localhost/a"_s, std::nullopt },
        { u"file://localhost:21/a"_s, std::nullopt },
        { u"a.txt?x=1"_s, std::nullopt },
        { u"a.txt#top"_s, std::nullopt },
        { u"a\\b.txt"_s, std::nullopt },
        { u"a\tb"_s, std::nullopt },
        { u"a%ZZ"_s, std::nullopt },
        { u"a%FF"_s, std::nullopt },
        { QString(4097, u'a'), std::nullopt },
        { u""_s, std::nullopt },
    };
    // Only the first 40 characters go into the message, because one of the targets is 4097 long.
    for (const auto& [target, path] : cases)
        EXPECT_EQ(markdownFilePath(target), path) << target.left(40).toStdString();
    // The longest accepted target has 4096 characters; the table holds the first length that is
    // refused.
    EXPECT_EQ(markdownFilePath(QString(4096, u'a')), QString(4096, u'a'));
}

// Collects the callbacks that the router makes, each with a prefix telling which one it was, so a
// test can check both the choice and the number of calls.
struct RouteRecorder {
    QStringList calls;
    // Builds routes with chosen callbacks left unset. The lambdas capture this, so the recorder
    // must outlive the routes it returns.
    MarkdownLinkRoutes routes(bool withWeb = true, bool withFile = true, bool withWorkbench = true)
    {
        MarkdownLinkRoutes r;
        if (withWeb)
            r.onOpenLink
                = [this](const MarkdownLinkActivation& a) { calls.append(u"web:"_s + a.url); };
        if (withFile)
            r.onOpenFile = [this](const QString& url) { calls.append(u"file:"_s + url); };
        if (withWorkbench)
            r.onOpenWorkbenchLink = [this](const QString& url) { calls.append(u"page:"_s + url); };
        // This one is set in each case, so a web link without its own opener can fall back to it.
        r.openExternal = [this](const QString& url) { calls.append(u"external:"_s + url); };
        return r;
    }
};

// The returned route names the kind of link, not whether something was opened: a file link without
// its opener gives File with no call. A web link without its opener goes to openExternal, and an
// address that fits no route, such as mailto, gives None and calls nothing.
TEST(MarkdownLinkRouter, RoutesWorkbenchThenWebThenFiles)
{
    struct Case {
        QString url;
        bool web, file, workbench;
        MarkdownLinkRoute route;
        QStringList calls;
    };
    const QList<Case> cases {
        { u"pelican://page/a"_s, true, true, true, MarkdownLinkRoute::Workbench,
            { u"page:pelican://page/a"_s } },
        // A workbench link never falls through, even without its opener.
        { u"pelican://page/a"_s, true, true, false, MarkdownLinkRoute::Workbench, {} },
        { u"https://a.example"_s, true, true, true, MarkdownLinkRoute::Web,
            { u"web:https://a.example"_s } },
        { u"https://a.example"_s, false, true, true, MarkdownLinkRoute::Web,
            { u"external:https://a.example"_s } },
        { u"<a b.txt>"_s, true, true, true, MarkdownLinkRoute::File, { u"file:<a b.txt>"_s } },
        { u"a.txt"_s, true, false, true, MarkdownLinkRoute::File, {} },
        { u"mailto:a@b.example"_s, true, true, true, MarkdownLinkRoute::None, {} },
    };
    for (const Case& c : cases) {
        // A fresh recorder per case keeps calls from earlier rows out of the comparison.
        RouteRecorder recorder;
        EXPECT_EQ(routeMarkdownLink({ c.url, MarkdownLinkKind::Explicit },
                      recorder.routes(c.web, c.file, c.workbench)),
            c.route)
            << c.url.toStdString();
        EXPECT_EQ(recorder.calls, c.calls) << c.url.toStdString();
    }
}

} // namespace
} // namespace pelican
