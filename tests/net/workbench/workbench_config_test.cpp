/*
 * Checks which workbench address results from raw strings, from a local JSON file and from the
 * built-in default. The first test feeds single strings to the normalizer; the others use a
 * fixture that moves HOME to a temporary directory, write the file there and load it. HOME belongs
 * to the whole process, so the fixture saves it before a test and puts it back afterwards.
 */
#include "net/workbench/workbench_config.h"
#include "support/event_loop.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

TEST(WorkbenchConfig, NormalizesOnlyPlainHttpAddresses)
{
    struct Case {
        std::optional<QString> in;
        std::optional<QString> out;
    };
    const std::optional<QString> none;
    // Whitespace goes from both ends, U+3000 and U+FEFF included, then the trailing slashes, be it
    // one or three. A bare question mark is enough to refuse an address, as are a fragment, user
    // info, another scheme or an empty host.
    for (const auto& c : std::vector<Case> {
             { u"  https://h/wf/ \n"_s, u"https://h/wf"_s },
             { u"https://x///"_s, u"https://x"_s },
             { u"HTTP://Host.Example/WF"_s, u"HTTP://Host.Example/WF"_s }, // kept as written
             { u"\u3000https://h\uFEFF"_s, u"https://h"_s },
             { u"https://x/wf?debug=1"_s, none },
             { u"https://x/wf?"_s, none },
             { u"https://x/wf#top"_s, none },
             { u"https://me@x/wf"_s, none },
             { u"ftp://x/wf"_s, none },
             { u"https:///wf"_s, none },
             { u"/wf"_s, none },
             { u"   "_s, none },
             { none, none },
         }) {
        EXPECT_EQ(WorkbenchConfig::normalizeBaseUrl(c.in), c.out)
            << c.in.value_or(u"<none>"_s).toStdString();
    }
}

/// Points HOME at a temporary directory for one test and restores it afterwards.
class WorkbenchHomeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // qgetenv returns an empty array for an unset HOME as well as for an empty one, so this
        // flag is what lets TearDown tell them apart.
        m_hadHome = qEnvironmentVariableIsSet("HOME");
        m_oldHome = qgetenv("HOME");
        qputenv("HOME", m_home.path().toUtf8());
    }
    void TearDown() override
    {
        if (m_hadHome)
            qputenv("HOME", m_oldHome);
        else
            qunsetenv("HOME");
    }

    // Truncates any earlier file, so a loop can call it repeatedly. The QFile closes on return,
    // which puts the bytes on disk before the caller loads them.
    void writeConfig(const QByteArray& json)
    {
        const QString dir = m_home.path() + u"/.compass/hub"_s;
        QDir().mkpath(dir);
        QFile f(dir + u"/config.json"_s);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(json);
    }

    test::TempDir m_home;
    bool m_hadHome = false;
    QByteArray m_oldHome;
};

TEST_F(WorkbenchHomeTest, LocalFileRules)
{
    struct Case {
        const char* json;
        std::optional<QString> url;
    };
    const std::optional<QString> none;
    // An absent, null or unusable string under the first key passes the choice to the second. A
    // first value of another type, such as 12, ends the lookup with nothing.
    for (const auto& c : std::vector<Case> {
             { R"({"workbench_base_url":"https://a/wf/","workflow_app_url":"https://b/wf"})",
                 u"https://a/wf"_s },
             { R"({"workbench_base_url":"ftp://x","workflow_app_url":"https://x/wf/"})",
                 u"https://x/wf"_s },
             { R"({"workbench_base_url":null,"workflow_app_url":"https://y"})", u"https://y"_s },
             { R"({"workflow_app_url":"https://z/"})", u"https://z"_s },
             { R"({"workbench_base_url":12,"workflow_app_url":"https://x/wf"})", none },
             { R"({"workbench_base_url":"bad","workflow_app_url":false})", none },
             { R"({"workbench_base_url":"https://a","workflow_app_url":false})", u"https://a"_s },
             { R"(["https://a"])", none },
             { R"({"workbench_base_url":)", none },
             { R"({})", none },
         }) {
        writeConfig(c.json);
        EXPECT_EQ(WorkbenchConfig::loadLocal(), c.url) << c.json;
    }
}

TEST_F(WorkbenchHomeTest, MissingFileOrHomeFallsBackToTheDefault)
{
    if (WorkbenchConfig::fromBuildDefine())
        GTEST_SKIP() << "this build sets a workbench address";
    EXPECT_EQ(WorkbenchConfig::loadLocal(), std::nullopt);
    EXPECT_EQ(WorkbenchConfig::resolve(), WorkbenchConfig::builtInDefault());
    EXPECT_TRUE(WorkbenchConfig::builtInDefault().startsWith(u"https://"_s));
    EXPECT_TRUE(WorkbenchConfig::builtInDefault().endsWith(u"/wf"_s));

    writeConfig(R"({"workbench_base_url":"https://local/wf"})");
    EXPECT_EQ(WorkbenchConfig::resolve(), u"https://local/wf"_s);
    // The file is still there; without HOME it can't be found, and the lookup notices the change
    // between two calls.
    qunsetenv("HOME");
    EXPECT_EQ(WorkbenchConfig::resolve(), WorkbenchConfig::builtInDefault());
    qputenv("HOME", "");
    EXPECT_EQ(WorkbenchConfig::loadLocal(), std::nullopt);
}

} // namespace
} // namespace pelican
