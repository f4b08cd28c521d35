// The workbook XML scanner against Qt's reader: whatever the scanner reads itself, Qt reads with
// the same tokens; everything else it hands to Qt, which decides the outcome.
#include "media/spreadsheet/spreadsheet_preview_workbook.h"
#include "media/spreadsheet/xlsx_xml_stream.h"

#include <gtest/gtest.h>

#include <optional>

namespace pelican {
namespace {

using Engine = XlsxXmlStream::Engine;
using Kind = SpreadsheetPreviewException::Kind;

// How one engine read a text. At most one of unsure and failure is set; with neither, the text was
// read to its end. The tokens collected before a stop stay in place, so they are comparable only
// between complete runs.
struct XmlTrace {
    bool unsure = false;
    std::optional<Kind> failure;
    QByteArray tokens;
};

// Writes the token stream as one byte string, so two engines can be compared with a single
// equality. Text goes in braces and attribute values in brackets, which keeps an empty value
// visible and shows where one text token ends and the next begins.
XmlTrace traceOf(const QByteArray& xml, Engine engine)
{
    XmlTrace trace;
    try {
        XlsxXmlStream stream(xml, engine);
        for (auto token = stream.next(); token != XlsxXmlToken::EndDocument; token = stream.next()) {
            // Including the depth makes a difference in nesting show up even where names and order
            // agree.
            const QByteArray depth = QByteArray::number(stream.elementDepth());
            QByteArray& out = trace.tokens;
            switch (token) {
            case XlsxXmlToken::StartElement:
                out.append("<" + depth + ":").append(stream.qualifiedName());
                for (int i = 0; i < stream.attributeCount(); ++i) {
                    out.append(" ").append(stream.attributeName(i)).append("=[");
                    out.append(stream.attributeValue(i)).append("]");
                }
                out.append(">");
                break;
            case XlsxXmlToken::EndElement:
                out.append("</" + depth + ":").append(stream.qualifiedName()).append(">");
                break;
            case XlsxXmlToken::Characters:
                out.append("{").append(stream.text()).append("}");
                break;
            // The loop ends before this token gets here; the case only keeps the switch complete.
            case XlsxXmlToken::EndDocument:
                break;
            }
        }
    } catch (const XlsxXmlStream::Unsure&) {
        // Giving up is not a verdict on the text, so it is kept apart from a failure.
        trace.unsure = true;
    } catch (const SpreadsheetPreviewException& e) {
        trace.failure = e.kind();
    }
    return trace;
}

// What the scanner accepts, Qt accepts with the same tokens. True when the scanner read it.
bool agreesWithQt(const QByteArray& xml)
{
    const XmlTrace fast = traceOf(xml, Engine::Fast);
    // On the texts passed here the scanner may read or hand over, but must not report a failure
    // itself. The event bound is the exception and has its own test below.
    EXPECT_FALSE(fast.failure) << xml.constData();
    if (fast.unsure)
        return false;
    const XmlTrace exact = traceOf(xml, Engine::Exact);
    // A mismatch is recorded as a test failure but does not change the return value, which only
    // tells whether the scanner read the text.
    EXPECT_FALSE(exact.failure) << "scanner accepted what Qt refuses: " << xml.constData();
    EXPECT_EQ(fast.tokens, exact.tokens) << xml.constData();
    return true;
}

// Agreement is not enough here: the scanner must read these forms itself, otherwise common
// workbooks would fall back to the slower path unnoticed.
TEST(XlsxXmlStreamTest, ReadsWhatWorkbooksAreWrittenInAsQtDoes)
{
    const char* written[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<worksheet "
        "xmlns=\"urn:s\" xmlns:r=\"urn:r\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v>"
        "</c></row></sheetData></worksheet>",
        "\xEF\xBB\xBF<?xml version='1.0'?><a/>",
        "<?xml  version = \"1.0\"  standalone='no' ?> <a/> \r\n",
        "<a> x&amp;y&#65;z&#x4e2d;&lt;&gt;&quot;&apos; <b/>\r\n<![CDATA[q<]]>t<!--c- d-->u</a>",
        "<a>1\r\n2\r3]]</a>",
        "<a x='1\r\n\t2' y=\"'\" z='\"' w='&#10;&#60;&amp;' v='>]]>'/>",
        "<a></a>",
        "<a><![CDATA[]]></a>",
        "<x:a x:y='1' z:y='2' xml:space='preserve'><x:b></x:b ></x:a\n>",
        "<_a.b-c9\n/>",
        "<a>\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\xef\xb7\x90\xc2\x85\x7f\xef\xbb\xbf</a>",
        "<a>&#x10FFFF;&#9;&#13;</a>",
        "<xmlns:a xmlns:p='' xmlns='' xml:x='1' xmlns:xmlns='x'><XML/></xmlns:a>",
    };
    for (const char* xml : written)
        EXPECT_TRUE(agreesWithQt(xml)) << "left to Qt: " << xml;
}

TEST(XlsxXmlStreamTest, LeavesEveryFaultAndRareFormToQt)
{
    // Each is an error, a bound or a construct the scanner does not read: Qt decides.
    const char* handedOver[] = {
        "", "<?xml version=\"1.0\"?>", "<a>x]]>y</a>", "<a>x\x01y</a>", "<a>&foo;</a>",
        "<a>&AMP;</a>", "<a>&#0;</a>", "<a>&#xD800;</a>", "<a>&#xFFFE;</a>", "<a>&#x110000;</a>",
        "<a>&#65</a>", "<a>&#;</a>", "<a>&#x;</a>", "<a:b:c/>", "<a:/>", "<:a/>", "< a/>", "<1a/>",
        "<a x='<'/>", "<a x=\"1\" x=\"2\"/>", "<a x:y='1' x:y='2'/>", "<a b='1'c='2'/>",
        "<a/><b/>", "<a/>x", "<a></b>", "<a><b></a></b>", "<a>\xef\xbf\xbf</a>",
        "<a>\xef\xbf\xbe</a>", "<a>\xc0\x80</a>", "<a>\xed\xa0\x80</a>", "<a>\xf4\x90\x80\x80</a>",
        "<a>\xe4\xb8</a>", "<a x='\xff'/>", "<\xc3\xa9/>", "<?xml version=\"1.1\"?><a/>",
        "<?xml encoding=\"UTF-8\"?><a/>", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>",
        "<?pi?><a/>", "<a><?pi x?></a>", "<a><?xml x?></a>", "<!--c--><a/>", "<a/><!--d-->",
        "<a><!-- a--b --></a>", "<a><!--x---></a>", "<a><!--x-></a>", "<a><![CDATA[x\ry]]></a>",
        "<a><![CDATA[<!DOCTYPE]]></a>", "<a><!--<!ENTITY--></a>", "<!DOCTYPE a><a/>",
        "<a><!ELEMENT a></a>", "<a", "<a>", "<a>text", "<a x='1", "<a\x01/>",
    };
    // Some of these are well-formed, such as a comment before the root element, so false means
    // handed over and not necessarily wrong.
    for (const char* xml : handedOver)
        EXPECT_FALSE(agreesWithQt(xml)) << "read by the scanner: " << xml;

    // 65 attributes on one element make the scanner hand over rather than fail, even though
    // nothing else is wrong with the text.
    QByteArray manyAttributes = "<a";
    for (int i = 0; i < 65; ++i)
        manyAttributes += " a" + QByteArray::number(i) + "=''";
    EXPECT_FALSE(agreesWithQt(manyAttributes + "/>"));
    QByteArray deep;
    for (int i = 0; i < 65; ++i)
        deep += "<n>";
    EXPECT_FALSE(agreesWithQt(deep));
    // Each "<n>" is three bytes, so this keeps 64 of the 65 start tags and closes them all. Depth
    // 64 is still read by the scanner.
    EXPECT_TRUE(agreesWithQt(deep.left(64 * 3) + "x" + QByteArray("</n>").repeated(64)));
}

TEST(XlsxXmlStreamTest, MutatedWorkbookXmlNeverReadDifferently)
{
    // Random edits with the bytes that matter to the grammar: any text the scanner reads, Qt
    // reads alike.
    const QByteArray base = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<worksheet xmlns:r=\"u\">"
                            "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c><c t=\"inlineStr\">"
                            "<is><r><t xml:space='preserve'> a&amp;b </t></r></is></c></row>"
                            "<!-- note --><row><c><f>A1</f><v><![CDATA[2]]></v></c></row></sheetData>"
                            "</worksheet>";
    const char* pieces[] = { "<", ">", "/", "&", ";", "#", "x", "'", "\"", "=", " ", "\r", "\n",
        "\t", "!", "?", "[", "]", "-", ":", "a", "1", "\xc3\xa9", "\xff", "\x01", "&#", "]]>",
        "<!--", "-->", "<![CDATA[", "</", "/>", "&lt;", "\xe4\xb8" };
    // The fixed start value makes each run produce the same edits, so a failing text can be
    // reproduced.
    quint64 state = 43;
    // Returns a number from 0 to n - 1, so n must be positive. The multiplication wraps in
    // unsigned arithmetic, and the upper bits are used because the low bits of such a generator
    // repeat quickly.
    const auto below = [&state](int n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return int((state >> 33) % quint64(n));
    };
    int read = 0;
    for (int round = 0; round < 6000; ++round) {
        QByteArray xml = base;
        const int edits = 1 + below(3);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the size, which lets a piece be inserted after the last byte.
            const int at = below(int(xml.size()) + 1);
            // The piece is drawn before the kind of edit is chosen, so a removal uses up a draw
            // for it as well.
            const QByteArray piece = pieces[below(int(std::size(pieces)))];
            switch (below(3)) {
            case 0:
                xml.insert(at, piece);
                break;
            case 1:
                xml.remove(at, 1 + below(3));
                break;
            default:
                xml.replace(at, 1, piece);
                break;
            }
        }
        if (agreesWithQt(xml))
            ++read;
    }
    // The edits keep many texts well-formed: the comparison is not empty.
    EXPECT_GT(read, 300);
}

// Looks at the final result that callers see, whichever engine produced it.
TEST(XlsxXmlStreamTest, FaultsEndAsQtEndsThem)
{
    // Through readXlsxXml the outcome of a part is Qt's, also where the scanner gave up.
    const auto outcome = [](const QByteArray& xml) -> std::optional<Kind> {
        try {
            // Only the outcome matters, so the callback reads to the end and returns a dummy
            // value.
            readXlsxXml(xml, [](XlsxXmlStream& stream) {
                while (stream.next() != XlsxXmlToken::EndDocument) { }
                return 0;
            });
        } catch (const SpreadsheetPreviewException& e) {
            return e.kind();
        }
        return std::nullopt;
    };
    // With the start and end of the root, 199998 empty elements make exactly 200000 events and
    // pass, while 200000 of them make 200002. A declaration is refused even inside a comment, but
    // a bad byte in the same text wins and gives damaged.
    const struct {
        QByteArray xml;
        std::optional<Kind> kind;
    } cases[] = {
        { "<a><b/></a>", std::nullopt },
        { "<a><!--x--></a>", std::nullopt },
        { "<a>x]]>y</a>", Kind::Damaged },
        { "<a>\xff</a>", Kind::Damaged },
        { "<a></b>", Kind::Damaged },
        { "<a>&#0;</a>", Kind::Damaged },
        { "<a><!-- <!DOCTYPE x> --></a>", Kind::Refused },
        { "<a x='1'>\xff<!ENTITY</a>", Kind::Damaged },
        { "<a>" + QByteArray("<x/>").repeated(200000) + "</a>", Kind::OverLimit },
        { "<a>" + QByteArray("<x/>").repeated(199998) + "</a>", std::nullopt },
        // Past the event bound the whole-part checks still come first.
        { "<a>" + QByteArray("<x/>").repeated(200000) + "\xff</a>", Kind::Damaged },
        { "<a>" + QByteArray("<x/>").repeated(200000) + "<!--<!DOCTYPE--></a>", Kind::Refused },
        { "<a " + QByteArray("b=''").repeated(513) + "/>", Kind::OverLimit },
        // Unsupported encodings and versions: Qt's word.
        { "<?xml version=\"1.0\" encoding=\"latin1\"?><a/>", std::nullopt },
        { "<?xml version=\"1.1\"?><a/>", Kind::Damaged },
    };
    // Some texts run to hundreds of thousands of bytes, so only the first 80 are printed.
    for (const auto& c : cases)
        EXPECT_EQ(outcome(c.xml), c.kind) << c.xml.left(80).constData();

    // The scanner refuses at the event bound itself, as Qt would, instead of handing the part
    // over to be read a second time: one row of 40,000 cells once cost seconds.
    QByteArray row = "<row>";
    // Each cell makes five events: two starts, a text and two ends. 40000 cells give 200000, and
    // the three elements opened around them push the count past the bound.
    for (int i = 0; i < 40000; ++i)
        row += "<c><v>1</v></c>";
    const QByteArray wide = "<worksheet><sheetData>" + row + "</row></sheetData></worksheet>";
    const XmlTrace fast = traceOf(wide, Engine::Fast);
    // Checked apart from the failure, because handing over would give the same final outcome at
    // the cost of a second read.
    EXPECT_FALSE(fast.unsure);
    EXPECT_EQ(fast.failure, Kind::OverLimit);
    EXPECT_EQ(traceOf(wide, Engine::Exact).failure, Kind::OverLimit);
}

} // namespace
} // namespace pelican
