#include <QApplication>

#include <gmock/gmock.h>

#include <ctime>

// Widget tests need a QApplication; the offscreen platform needs no display. Tests that read
// local time see Asia/Shanghai (no daylight saving), whatever the machine says.
int main(int argc, char** argv)
{
    qputenv("TZ", qEnvironmentVariable("PELICAN_TEST_TZ", QStringLiteral("Asia/Shanghai")).toUtf8());
    tzset();
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("offscreen")).toUtf8());
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
