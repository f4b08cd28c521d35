#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QWidget>

#include <gmock/gmock.h>

#include <ctime>

#ifdef PELICAN_SANITIZER_DIR
// Sanitizer settings built into the test programs, so that ctest and a program started by hand
// behave alike. Leaks and undefined behaviour inside Qt and system libraries are suppressed there.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1";
}
extern "C" const char* __lsan_default_options()
{
    return "suppressions=" PELICAN_SANITIZER_DIR "/lsan.supp:print_suppressions=0";
}
extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1:suppressions=" PELICAN_SANITIZER_DIR "/ubsan.supp";
}
#endif

namespace {

// A dialog opened without an overlay layer is a window of its own, so the test's window does not
// take it along; deleting it answers the task that awaits it, which then ends instead of leaking.
class LeftDialogs final : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qstrcmp(widget->metaObject()->className(), "pelican::ModalRoute") == 0)
                delete widget;
        }
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

} // namespace

// Widget tests need a QApplication; the offscreen platform needs no display. Tests that read
// local time see Asia/Shanghai (no daylight saving), whatever the machine says. Each program
// (each shard of one) has a temporary folder of its own, which QDir::tempPath and
// QStandardPaths give it and the processes it starts, so no two running programs share a
// temporary file name.
int main(int argc, char** argv)
{
    qputenv("TZ", qEnvironmentVariable("PELICAN_TEST_TZ", QStringLiteral("Asia/Shanghai")).toUtf8());
    tzset();
    QTemporaryDir temporary(QDir::tempPath() + QStringLiteral("/pelican-test-XXXXXX"));
    if (!temporary.isValid())
        return 1;
    const QByteArray temporaryPath = QDir::toNativeSeparators(temporary.path()).toLocal8Bit();
    for (const char* name : { "TMPDIR", "TMP", "TEMP" })
        qputenv(name, temporaryPath);
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("offscreen")).toUtf8());
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new LeftDialogs);
    return RUN_ALL_TESTS();
}
