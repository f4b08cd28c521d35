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
