// First start: the wall time from starting the application's process on a fresh profile until
// its window has painted its first frame, next to the same for a process that only shows a
// bare Qt window of the same size, and for one that shows a bare form in it (a label, a line
// edit and a button with Chinese text: the least a first screen draws, fonts included).

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

constexpr char kBareWindowFlag[] = "--bare-window";
constexpr char kBareFormFlag[] = "--bare-form";
constexpr int kChildTimeoutMs = 60000;
// What both children write once their window has painted.
constexpr char kFirstFrameLine[] = "first frame\n";

QString g_self;

// A profile nobody has used: home, settings, data and caches all empty.
QProcessEnvironment freshProfile(const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, home);
    env.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
    env.insert(u"XDG_DATA_HOME"_s, home + u"/.local/share"_s);
    env.insert(u"XDG_CACHE_HOME"_s, home + u"/.cache"_s);
    env.insert(u"XDG_STATE_HOME"_s, home + u"/.local/state"_s);
    if (!env.contains(u"QT_QPA_PLATFORM"_s))
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"PELICAN_QUIT_AFTER_FIRST_FRAME"_s, u"1"_s);
    return env;
}

// Milliseconds from the start of `program` until it writes that its window painted its first
// frame (its own end is not counted), or a negative value when it failed.
double timeChild(const QString& program, const QStringList& arguments, const QString& home)
{
    QProcess child;
    child.setProcessEnvironment(freshProfile(home));
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    child.start(program, arguments);
    QByteArray out;
    double ms = -1;
    while (timer.elapsed() < kChildTimeoutMs && child.waitForReadyRead(kChildTimeoutMs)) {
        out += child.readAllStandardOutput();
        if (out.contains(kFirstFrameLine)) {
            ms = double(timer.nsecsElapsed()) / 1e6;
            break;
        }
    }
    if (!child.waitForFinished(kChildTimeoutMs)) {
        child.kill();
        child.waitForFinished();
        return -1;
    }
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return -1;
    return ms;
}

// Each iteration starts both processes, each on a profile of its own, so that a loaded machine
// weighs on both alike. `fresh` false keeps one profile for all iterations (a later start).
void firstFrame(benchmark::State& state, bool fresh)
{
    QTemporaryDir kept;
    double appMs = 0;
    double bareMs = 0;
    double formMs = 0;
    for (auto _ : state) {
        QTemporaryDir appHome;
        QTemporaryDir bareHome;
        QTemporaryDir formHome;
        const double bare = timeChild(g_self, { QString::fromLatin1(kBareWindowFlag) },
            fresh ? bareHome.path() : kept.path());
        const double form = timeChild(g_self, { QString::fromLatin1(kBareFormFlag) },
            fresh ? formHome.path() : kept.path());
        const double app = timeChild(
            QStringLiteral(PELICAN_APP_BINARY), {}, fresh ? appHome.path() : kept.path());
        if (app < 0 || bare < 0 || form < 0) {
            state.SkipWithError("a child process failed or did not show its window");
            return;
        }
        state.SetIterationTime(app / 1000);
        appMs += app;
        bareMs += bare;
        formMs += form;
    }
    const double n = double(state.iterations());
    state.counters["app_ms"] = appMs / n;
    state.counters["bare_window_ms"] = bareMs / n;
    state.counters["bare_form_ms"] = formMs / n;
    state.counters["ratio"] = bareMs > 0 ? appMs / bareMs : 0;
    state.counters["form_ratio"] = formMs > 0 ? appMs / formMs : 0;
}

void BM_FirstFrameOnFreshProfile(benchmark::State& state) { firstFrame(state, true); }
BENCHMARK(BM_FirstFrameOnFreshProfile)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

void BM_FirstFrameOnUsedProfile(benchmark::State& state) { firstFrame(state, false); }
BENCHMARK(BM_FirstFrameOnUsedProfile)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

// The bare children: the window the application would show, empty or with a bare form, gone
// after its first paint.
class QuitOnFirstPaint : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_painted) {
            m_painted = true;
            QTimer::singleShot(0, qApp, [] {
                std::fputs(kFirstFrameLine, stdout);
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_painted = false;
};

int runBareWindow(int argc, char** argv, bool form)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(1280, 800);
    if (form) {
        auto* column = new QVBoxLayout(&window);
        column->addStretch();
        column->addWidget(new QLabel(u"账号"_s, &window));
        column->addWidget(new QLineEdit(&window));
        column->addWidget(new QPushButton(u"登录"_s, &window));
        column->addStretch();
    }
    QuitOnFirstPaint quit;
    window.installEventFilter(&quit);
    window.show();
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], kBareWindowFlag) == 0)
        return runBareWindow(argc, argv, false);
    if (argc > 1 && std::strcmp(argv[1], kBareFormFlag) == 0)
        return runBareWindow(argc, argv, true);
    QCoreApplication app(argc, argv);
    g_self = QCoreApplication::applicationFilePath();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
