#include "protocol/im/im_inline_link_scan.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

QStringList linkTexts(const QString& text)
{
    QStringList out;
    for (const ImInlineLinkRange& range : scanImInlineLinks(text)) {
        EXPECT_EQ(text.mid(range.start, range.end - range.start), range.link.text);
        out.append(range.link.text);
    }
    return out;
}

TEST(ImInlineLinkScan, FindsLinksAndTrimsTheirEnds)
{
    struct Case {
        QString text;
        QStringList links;
    };
    const QList<Case> cases {
        { u"see https://a.example/x。next"_s, { u"https://a.example/x"_s } },
        { u"(see https://a.example/x)."_s, { u"https://a.example/x"_s } },
        { u"https://a.example/wiki/A_(b)"_s, { u"https://a.example/wiki/A_(b)"_s } },
        { u"xhttps://a.example"_s, {} },
        { u"1http://a.example"_s, {} },
        { u"_https://a.example"_s, { u"https://a.example"_s } },
        { u"中https://a.example"_s, { u"https://a.example"_s } },
        { u"https:// a"_s, {} },
        { u"https://a.example，http://b.example"_s,
            { u"https://a.example"_s, u"http://b.example"_s } },
        { u"【https://a.example】"_s, { u"https://a.example"_s } },
        { u"https://a.example/【x】"_s, { u"https://a.example/【x】"_s } },
        { u"HTTPS://A.example/Q"_s, { u"HTTPS://A.example/Q"_s } },
        { u"https://a.example/%zz"_s, {} },
        { u"no links here"_s, {} },
        // Scheme starts cut short at the end of the text, and every spelling in between.
        { u"see http"_s, {} },
        { u"see https:/"_s, {} },
        { u"see http://"_s, {} },
        { u"h"_s, {} },
        { u"hTTpS://a.example hTtP://b.example"_s,
            { u"hTTpS://a.example"_s, u"hTtP://b.example"_s } },
        { u"httpx://a.example https//b.example htps://c.example"_s, {} },
        { u"hhttps://a.example"_s, {} },
        { u"H\u00e9 https://a.example"_s, { u"https://a.example"_s } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(linkTexts(c.text), c.links) << c.text.toStdString();
}

TEST(ImInlineLinkScan, OffsetsPointIntoTheText)
{
    const auto ranges = scanImInlineLinks(u"a https://x.example b"_s);
    ASSERT_EQ(ranges.size(), 1);
    EXPECT_EQ(ranges[0].start, 2);
    EXPECT_EQ(ranges[0].end, 19);
    EXPECT_EQ(ranges[0].link.host, u"x.example"_s);
}

TEST(ImInlineLinkScan, CountsOffsetsInUtf16UnitsAroundSurrogatePairs)
{
    // U+1F600 is two units; a link right after it and one holding another pair.
    const QString text = u"\U0001F600https://a.example/\U0001F600 x"_s;
    const auto ranges = scanImInlineLinks(text);
    ASSERT_EQ(ranges.size(), 1);
    EXPECT_EQ(ranges[0].start, 2);
    EXPECT_EQ(text.mid(ranges[0].start, ranges[0].end - ranges[0].start), ranges[0].link.text);
    EXPECT_TRUE(ranges[0].link.text.startsWith(u"https://a.example/"_s));
}

TEST(ImInlineLinkScan, ViewOfAStretchScansOnlyThatStretch)
{
    // The Markdown pass scans stretches of a block: offsets count from the stretch, and the
    // letter before the stretch does not veto a scheme at its start.
    const QString block = u"xhttps://a.example and https://b.example"_s;
    const auto ranges = scanImInlineLinks(QStringView(block).mid(1, 17));
    ASSERT_EQ(ranges.size(), 1);
    EXPECT_EQ(ranges[0].start, 0);
    EXPECT_EQ(ranges[0].end, 17);
    EXPECT_EQ(ranges[0].link.text, u"https://a.example"_s);
}

TEST(ImInlineLinkScan, StaysLinearOnLongRuns)
{
    // One megabyte of scheme starts and of unbalanced closers must not take quadratic time.
    QString text = u"https://a.example/"_s + QString(1 << 20, u')');
    EXPECT_EQ(linkTexts(text), QStringList { u"https://a.example/"_s });
    QString many;
    for (int i = 0; i < 50000; ++i)
        many += u"http:// "_s;
    EXPECT_TRUE(scanImInlineLinks(many).isEmpty());
}

} // namespace
} // namespace pelican
