#include "native/reveal_path.h"

#include <gtest/gtest.h>

namespace {

TEST(RevealPath, AbsolutePathRule)
{
    const struct {
        std::u16string path;
        bool absolute;
    } cases[] = {
        { u"C:\\a.pdf", true },
        { u"z:\\", true },
        { u"\\\\server\\share\\a.pdf", true },
        { u"\\\\?\\C:\\a.pdf", true },
        { u"C:a.pdf", false },
        { u"C:", false },
        { u"1:\\a", false },
        { u"\\a.pdf", false },
        { u"relative.pdf", false },
        { u"\\\\", false },
        { u"", false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsAbsoluteShellPath(c.path), c.absolute)
            << std::string(c.path.begin(), c.path.end());
    }
}

TEST(RevealPath, ForwardSlashesBecomeBackslashesBeforeTheRule)
{
    std::u16string path = u"C:/Users/u/中文 report, 1.pdf";
    UseBackslashes(path);
    EXPECT_EQ(path, u"C:\\Users\\u\\中文 report, 1.pdf");
    std::u16string unc = u"//server/share/f";
    UseBackslashes(unc);
    EXPECT_TRUE(IsAbsoluteShellPath(unc));
}

} // namespace
