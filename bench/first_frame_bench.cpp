// First start: the wall time from starting the application's process on a fresh profile until
// its window has painted its first frame, next to the same for a process that only shows a
// bare Qt window of the same size, and for one that shows a bare form in it (a label, a line
// edit and a button with Chinese text: the least a first screen draws, fonts included). And
// the time until the sign-in form a person can use is drawn (its sign-in button painted, after
// the loading screen), next to a bare Qt form with the same widgets started the same way, with
// the time each one's UI thread spent on a core until then; and next to the same bare form
// set in the sign-in page's type (its families, six sizes and two faces), which tells the
// page's own cost from that of its type.

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr char kBareWindowFlag[] = "--bare-window";
constexpr char kBareFormFlag[] = "--bare-form";
constexpr char kBareLoginFlag[] = "--bare-login-form";
constexpr char kBareTypedLoginFlag[] = "--bare-login-form-typed";
// The widget whose first paint shows the application's sign-in form.
constexpr char kLoginButton[] = "login-button-surface";
constexpr int kChildTimeoutMs = 60000;
// What both children write once their window has painted.
constexpr char kFirstFrameLine[] = "first frame\n";

QString g_self;

// A profile nobody has used: home, settings, data and caches all empty.
QProcessEnvironment freshProfile(const QString& home, const QString& quitAfter = QStringLiteral("1"))
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, home);
    env.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
    env.insert(u"XDG_DATA_HOME"_s, home + u"/.local/share"_s);
    env.insert(u"XDG_CACHE_HOME"_s, home + u"/.cache"_s);
    env.insert(u"XDG_STATE_HOME"_s, home + u"/.local/state"_s);
    if (!env.contains(u"QT_QPA_PLATFORM"_s))
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"PELICAN_QUIT_AFTER_FIRST_FRAME"_s, quitAfter);
    return env;
}

// What one start took, in milliseconds: `wall` from the start of the process until it wrote that
// its window painted (negative when it failed); `cpu` of that, the time its UI thread was on a
// core (negative where the system does not tell). The wall time moves with the machine's load;
// the UI thread's time much less, and what is left between the two is waiting.
struct ChildTimes {
    double wall = -1;
    double cpu = -1;
};

// The time the process's first thread has run, read from the scheduler's own account.
double uiThreadCpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/task/%1/schedstat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const qint64 ns = stat.readLine().split(' ').value(0).toLongLong(&ok);
    return ok ? double(ns) / 1e6 : -1;
}

ChildTimes timeChild(const QString& program, const QStringList& arguments, const QString& home,
    const QString& quitAfter = QStringLiteral("1"))
{
    QProcess child;
    child.setProcessEnvironment(freshProfile(home, quitAfter));
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    child.start(program, arguments);
    QByteArray out;
    ChildTimes times;
    while (timer.elapsed() < kChildTimeoutMs && child.waitForReadyRead(kChildTimeoutMs)) {
        out += child.readAllStandardOutput();
        if (out.contains(kFirstFrameLine)) {
            times.wall = double(timer.nsecsElapsed()) / 1e6;
            times.cpu = uiThreadCpuMs(child.processId());
            break;
        }
    }
    if (!child.waitForFinished(kChildTimeoutMs)) {
        child.kill();
        child.waitForFinished();
        return {};
    }
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return {};
    return times;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    if (values.size() % 2 == 1)
        return *middle;
    return (*middle + *std::max_element(values.begin(), middle)) / 2;
}

// The application's program: this build's, or another build's named by PELICAN_FIRST_FRAME_APP
// (to set a change against the build before it in the same run).
QString appBinary()
{
    const QString other = qEnvironmentVariable("PELICAN_FIRST_FRAME_APP");
    return other.isEmpty() ? QStringLiteral(PELICAN_APP_BINARY) : other;
}

// Each iteration starts both processes, each on a profile of its own, so that a loaded machine
// weighs on both alike. `fresh` false keeps one profile for all iterations (a later start).
void firstFrame(benchmark::State& state, bool fresh)
{
    QTemporaryDir kept;
    double appMs = 0;
    double bareMs = 0;
    double formMs = 0;
    double signInMs = 0;
    std::vector<double> signIns;
    std::vector<double> loginForms;
    double loginFormMs = 0;
    double signInCpuMs = 0;
    double loginFormCpuMs = 0;
    double typedFormMs = 0;
    double typedFormCpuMs = 0;
    bool cpuKnown = true;
    for (auto _ : state) {
        QTemporaryDir appHome;
        QTemporaryDir signInHome;
        QTemporaryDir bareHome;
        QTemporaryDir formHome;
        QTemporaryDir loginHome;
        QTemporaryDir typedHome;
        const double bare = timeChild(g_self, { QString::fromLatin1(kBareWindowFlag) },
            fresh ? bareHome.path() : kept.path()).wall;
        const double form = timeChild(g_self, { QString::fromLatin1(kBareFormFlag) },
            fresh ? formHome.path() : kept.path()).wall;
        const ChildTimes loginFormTimes = timeChild(g_self, { QString::fromLatin1(kBareLoginFlag) },
            fresh ? loginHome.path() : kept.path(), QString::fromLatin1(kLoginButton));
        const ChildTimes typedFormTimes = timeChild(g_self, { QString::fromLatin1(kBareTypedLoginFlag) },
            fresh ? typedHome.path() : kept.path(), QString::fromLatin1(kLoginButton));
        const double app = timeChild(appBinary(), {}, fresh ? appHome.path() : kept.path()).wall;
        const ChildTimes signInTimes = timeChild(appBinary(), {},
            fresh ? signInHome.path() : kept.path(), QString::fromLatin1(kLoginButton));
        const double loginForm = loginFormTimes.wall;
        const double signIn = signInTimes.wall;
        if (app < 0 || bare < 0 || form < 0 || signIn < 0 || loginForm < 0 || typedFormTimes.wall < 0) {
            state.SkipWithError("a child process failed or did not show its window");
            return;
        }
        state.SetIterationTime(app / 1000);
        appMs += app;
        bareMs += bare;
        formMs += form;
        signInMs += signIn;
        loginFormMs += loginForm;
        signIns.push_back(signIn);
        loginForms.push_back(loginForm);
        typedFormMs += typedFormTimes.wall;
        cpuKnown = cpuKnown && signInTimes.cpu >= 0 && loginFormTimes.cpu >= 0 && typedFormTimes.cpu >= 0;
        signInCpuMs += signInTimes.cpu;
        loginFormCpuMs += loginFormTimes.cpu;
        typedFormCpuMs += typedFormTimes.cpu;
    }
    const double n = double(state.iterations());
    state.counters["app_ms"] = appMs / n;
    state.counters["bare_window_ms"] = bareMs / n;
    state.counters["bare_form_ms"] = formMs / n;
    state.counters["ratio"] = bareMs > 0 ? appMs / bareMs : 0;
    state.counters["form_ratio"] = formMs > 0 ? appMs / formMs : 0;
    state.counters["signin_ms"] = signInMs / n;
    state.counters["bare_login_form_ms"] = loginFormMs / n;
    state.counters["signin_ratio"] = loginFormMs > 0 ? signInMs / loginFormMs : 0;
    // The same of the medians: a start that the machine held up weighs on the means alone.
    const double loginFormMedian = median(loginForms);
    state.counters["signin_median_ratio"]
        = loginFormMedian > 0 ? median(signIns) / loginFormMedian : 0;
    state.counters["bare_typed_form_ms"] = typedFormMs / n;
    state.counters["signin_typed_ratio"] = typedFormMs > 0 ? signInMs / typedFormMs : 0;
    // The UI threads' time on a core to the same paints, where the system tells it.
    if (cpuKnown && loginFormCpuMs > 0) {
        state.counters["signin_cpu_ms"] = signInCpuMs / n;
        state.counters["bare_login_form_cpu_ms"] = loginFormCpuMs / n;
        state.counters["signin_cpu_ratio"] = signInCpuMs / loginFormCpuMs;
        state.counters["bare_typed_form_cpu_ms"] = typedFormCpuMs / n;
        state.counters["signin_typed_cpu_ratio"] = typedFormCpuMs > 0 ? signInCpuMs / typedFormCpuMs : 0;
    }
}

void BM_FirstFrameOnFreshProfile(benchmark::State& state) { firstFrame(state, true); }
BENCHMARK(BM_FirstFrameOnFreshProfile)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(15);

void BM_FirstFrameOnUsedProfile(benchmark::State& state) { firstFrame(state, false); }
BENCHMARK(BM_FirstFrameOnUsedProfile)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(15);

// The bare children: the window the application would show, empty or with a bare form, gone
// after its first paint.
class QuitOnFirstPaint : public QObject {
public:
    /// `name`: the widget whose first paint counts; the watched window's when empty.
    explicit QuitOnFirstPaint(QString name = {})
        : m_name(std::move(name))
    {
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_painted && (m_name.isEmpty() || watched->objectName() == m_name)) {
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
    QString m_name;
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

// The sign-in page's type, for the typed bare form: the theme's families as far as they are
// installed, at `px` pixels, regular up to 500 and bold above (the faces a family with a regular
// and a bold face draws those weights with, as the theme asks for them).
QFont pageType(const QStringList& families, int px, int weight)
{
    QFont font;
    if (!families.isEmpty())
        font.setFamilies(families);
    font.setPixelSize(px);
    font.setWeight(weight > 500 ? QFont::Bold : QFont::Normal);
    return font;
}

QStringList installedPageFamilies()
{
    const QStringList installed = QFontDatabase::families();
    QStringList families;
    for (const QString& family : { u"Segoe UI"_s, u"Microsoft YaHei"_s, u"PingFang SC"_s, u"Noto Sans CJK SC"_s })
        if (installed.contains(family))
            families << family;
    return families;
}

// The sign-in form's widgets in plain Qt: the brand column, the divider and, centred in a
// scroll area, the title, the two business tabs, the number and code fields, the show and
// send buttons, the error line, the consent row with its two links and the sign-in button.
// `typed`: each set in the sign-in page's size and weight; otherwise all in the default font.
int runBareLoginForm(int argc, char** argv, bool typed)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"pelican"_s);
    QApplication::setOrganizationName(u"orbel"_s);
    const QStringList families = typed ? installedPageFamilies() : QStringList();
    const auto set = [&](auto* widget, int px, int weight) {
        if (typed)
            widget->setFont(pageType(families, px, weight));
        return widget;
    };
    QWidget window;
    window.resize(1280, 800);
    auto* row = new QHBoxLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    auto* sidebar = new QWidget;
    sidebar->setFixedWidth(264);
    auto* brand = new QVBoxLayout(sidebar);
    brand->addWidget(set(new QLabel(u"鹈鹕AI"_s), 18, 600));
    brand->addWidget(set(new QLabel(u"你的智能业务助手"_s), 13, 400));
    brand->addStretch(1);
    row->addWidget(sidebar);
    auto* divider = new QWidget;
    divider->setFixedWidth(1);
    row->addWidget(divider);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->addStretch(1);
    column->addWidget(set(new QLabel(u"登录鹈鹕AI"_s), 24, 600));
    column->addWidget(set(new QLabel(u"使用手机号验证码登录"_s), 14, 400));
    column->addWidget(set(new QLabel(u"登录业务方"_s), 12, 500));
    auto* tabs = new QHBoxLayout;
    tabs->addWidget(set(new QPushButton(u"桦树 / 黑貂"_s), 14, 500));
    tabs->addWidget(set(new QPushButton(u"CRM"_s), 14, 500));
    column->addLayout(tabs);
    column->addWidget(set(new QLineEdit, 15, 400));
    auto* secret = new QHBoxLayout;
    secret->addWidget(set(new QLineEdit, 15, 400), 1);
    secret->addWidget(set(new QPushButton(u"显示"_s), 14, 500));
    secret->addWidget(set(new QPushButton(u"发送验证码"_s), 14, 500));
    column->addLayout(secret);
    column->addWidget(set(new QLabel, 13, 400));
    auto* consent = new QHBoxLayout;
    consent->addWidget(new QCheckBox);
    consent->addWidget(set(new QLabel(u"我已阅读并同意"_s), 13, 400));
    consent->addWidget(set(new QLabel(u"<a href=\"doc\">《用户协议》</a>"_s), 13, 400));
    consent->addWidget(set(new QLabel(u"和"_s), 13, 400));
    consent->addWidget(set(new QLabel(u"<a href=\"doc\">《隐私政策》</a>"_s), 13, 400));
    column->addLayout(consent);
    auto* login = set(new QPushButton(u"登录"_s), 14, 500);
    login->setObjectName(QString::fromLatin1(kLoginButton));
    column->addWidget(login);
    column->addStretch(1);
    scroll->setWidget(content);
    row->addWidget(scroll, 1);
    QuitOnFirstPaint quit(QString::fromLatin1(kLoginButton));
    app.installEventFilter(&quit);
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
    if (argc > 1 && std::strcmp(argv[1], kBareLoginFlag) == 0)
        return runBareLoginForm(argc, argv, false);
    if (argc > 1 && std::strcmp(argv[1], kBareTypedLoginFlag) == 0)
        return runBareLoginForm(argc, argv, true);
    QCoreApplication app(argc, argv);
    g_self = QCoreApplication::applicationFilePath();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
