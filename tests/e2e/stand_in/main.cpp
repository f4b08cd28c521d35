// The stand-in servers as a process: prints its addresses and the sign-in code, and ends after
// a bounded time, when its standard input closes, or on SIGTERM or SIGINT. Lines on standard
// input ("im stall", "im off") switch a server's fault while it runs.

#include "stand_in/stand_in_server.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

int g_signalPipe[2] = { -1, -1 };

void onSignal(int)
{
    const char byte = 1;
    (void)!::write(g_signalPipe[1], &byte, 1);
}

/// Standard input is watched when a parent holds its other end (a pipe or a socket) or it is
/// the terminal of the foreground: /dev/null or a background job would end the server at once.
bool watchesStandardInput()
{
    struct stat info {};
    if (::fstat(STDIN_FILENO, &info) != 0)
        return false;
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))
        return true;
    return ::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
}

void usage()
{
    std::fprintf(stderr,
        "usage: stand_in_server [--port N] [--seconds N] [--ca-file PATH] [--fault SERVER=KIND]... [--print-settings]\n"
        "  --port            TLS port on 127.0.0.1 (default 0: any free port)\n"
        "  --seconds         ends after this long (default 3600)\n"
        "  --ca-file         writes the certificate clients must trust there\n"
        "  --fault           SERVER answers with KIND from the start: stall, drop, 401 or 5xx\n"
        "                    (a line \"SERVER KIND\" on standard input switches it later; KIND off ends it)\n"
        "  --print-settings  prints the build settings of a client for the port and ends\n"
        "servers: %s\n",
        qPrintable(pelican::test::StandInServer::serverNames().join(u", "_s)));
}

using Fault = pelican::test::StandInServer::Fault;

/// "SERVER=KIND" or "SERVER KIND": a server of the stand-in and its fault.
std::optional<std::pair<QString, Fault>> parseFault(const QString& text)
{
    const QStringList parts = text.simplified().split(QRegularExpression(u"[= ]"_s));
    if (parts.size() != 2 || !pelican::test::StandInServer::serverNames().contains(parts[0]))
        return std::nullopt;
    const auto fault = pelican::test::StandInServer::faultNamed(parts[1]);
    if (!fault)
        return std::nullopt;
    return std::pair { parts[0], *fault };
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    quint16 port = 0;
    int seconds = 3600;
    QString caFile;
    bool printSettings = false;
    QList<std::pair<QString, Fault>> faults;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        bool ok = true;
        if (arg == u"--port"_s && hasValue)
            port = quint16(args[++i].toUShort(&ok));
        else if (arg == u"--seconds"_s && hasValue)
            seconds = args[++i].toInt(&ok);
        else if (arg == u"--ca-file"_s && hasValue)
            caFile = args[++i];
        else if (arg == u"--fault"_s && hasValue) {
            const auto fault = parseFault(args[++i]);
            ok = fault.has_value();
            if (fault)
                faults.append(*fault);
        } else if (arg == u"--print-settings"_s)
            printSettings = true;
        else
            ok = false;
        if (!ok || seconds <= 0) {
            usage();
            return 2;
        }
    }

    std::optional<pelican::test::StandInServer> server;
    try {
        pelican::test::StandInServer::Options options;
        options.port = port;
        options.samples = true;
        options.agentHub = true;
        server.emplace(std::move(options));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stand-in: %s\n", e.what());
        return 1;
    }
    if (printSettings) {
        for (const auto& [name, value] : server->buildSettings())
            std::printf("%s=%s\n", qPrintable(name), qPrintable(value));
        return 0;
    }
    if (!caFile.isEmpty()) {
        QFile file(caFile);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(server->certificatePem()) < 0) {
            std::fprintf(stderr, "stand-in: cannot write %s\n", qPrintable(caFile));
            return 1;
        }
    }

    std::printf("stand-in listening on %s\n", qPrintable(server->origin()));
    for (const auto& [name, value] : server->buildSettings())
        std::printf("  %s=%s\n", qPrintable(name), qPrintable(value));
    if (!caFile.isEmpty())
        std::printf("  certificate: %s\n", qPrintable(caFile));
    std::printf("  proxy tunnelling every host here: 127.0.0.1:%u\n", unsigned(server->proxyPort()));
    std::printf("sign in with %s, code %s\n", qPrintable(server->signInPerson().mobile),
        pelican::test::StandInServer::kSignInCode);
    for (const auto& [name, fault] : std::as_const(faults))
        server->setFault(name, fault);
    for (const QString& arg : args.mid(1)) {
        if (parseFault(arg))
            std::printf("  fault: %s\n", qPrintable(arg));
    }
    std::printf("ends in %d s, on Ctrl-C or when its input closes\n", seconds);
    std::fflush(stdout);

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return 1;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    QSocketNotifier signals(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signals, &QSocketNotifier::activated, &application, &QCoreApplication::quit);

    std::optional<QSocketNotifier> input;
    if (watchesStandardInput()) {
        input.emplace(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&*input, &QSocketNotifier::activated, &application, [&input, &server] {
            char buffer[256];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                input->setEnabled(false);
                QCoreApplication::quit();
                return;
            }
            // Whole lines only; a line is short, so one read holds it.
            for (const QString& line : QString::fromUtf8(buffer, n).split(u'\n', Qt::SkipEmptyParts)) {
                if (const auto fault = parseFault(line)) {
                    server->setFault(fault->first, fault->second);
                    std::printf("fault: %s\n", qPrintable(line.simplified()));
                } else {
                    std::printf("not a fault: \"%s\" (SERVER stall|drop|401|5xx|off)\n", qPrintable(line.simplified()));
                }
                std::fflush(stdout);
            }
        });
    }
    // The others talk in the sample room now and then: its open rooms hear live messages.
    QTimer chatter;
    QObject::connect(&chatter, &QTimer::timeout, &application, [&server] { server->postSampleChatter(); });
    chatter.start(std::chrono::seconds(40));
    // A process of its own, not the client: real time is what bounds it.
    QTimer::singleShot(std::chrono::seconds(seconds), &application, &QCoreApplication::quit);
    const int code = QCoreApplication::exec();
    server.reset();
    std::printf("stand-in stopped\n");
    return code;
}
