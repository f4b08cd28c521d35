/*
 * Checks the replacement of text units outside letters, digits, underscore and hyphen by
 * underscores.
 */
#include "core/safe_segment.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

TEST(SafeSegmentTest, KeepsTheSafeSetAndReplacesEveryOtherUnit)
{
    // Replacement is one for one, so length is kept: "设备 1" has three unsafe units and becomes
    // "___1".
    const struct {
        QString in;
        QString out;
    } cases[] = {
        { u"Az09_-"_s, u"Az09_-"_s },
        { u"../etc/passwd"_s, u"___etc_passwd"_s },
        { u"a\\b:c"_s, u"a_b_c"_s },
        { u"设备 1"_s, u"___1"_s },
        { u"x😀"_s, u"x__"_s }, // a surrogate pair is two units
        { QString(), QString() },
    };
    for (const auto& c : cases)
        EXPECT_EQ(safeSegment(c.in), c.out) << c.in.toStdString();
}

} // namespace
} // namespace pelican
