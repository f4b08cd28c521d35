// Writes one of the client's stores in a loop until it is killed: state after state from
// `--from` on, each printed once the store has kept it. The test kills it mid-write and reads
// the store back. With `--count`, it writes that many states and ends.
//   e2e_store_writer --root DIR --store NAME --from N [--count C]

#include "core/platform_paths.h"
#include "core/spawn.h"
#include "store_kill/store_probes.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

/// A bound for a writer whose test went away without killing it.
constexpr qint64 kMaxWrites = 20000;

pelican::Task<> writeForever(pelican::test::StoreProbe& probe, qint64 from, qint64 count)
{
    try {
        for (qint64 k = from + 1; k <= from + count; ++k) {
            co_await probe.write(k);
            std::printf("%lld\n", static_cast<long long>(k));
            std::fflush(stdout);
        }
        QCoreApplication::exit(0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "store writer: %s\n", e.what());
        QCoreApplication::exit(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QString root;
    QString store;
    qint64 from = -1;
    qint64 count = kMaxWrites;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--root"_s)
            root = args[i + 1];
        else if (args[i] == u"--store"_s)
            store = args[i + 1];
        else if (args[i] == u"--from"_s)
            from = args[i + 1].toLongLong();
        else if (args[i] == u"--count"_s)
            count = std::clamp<qint64>(args[i + 1].toLongLong(), 1, kMaxWrites);
    }
    pelican::PlatformPathsOverride paths(root);
    const auto probe = pelican::test::makeStoreProbe(store);
    if (root.isEmpty() || !probe || from < 0) {
        std::fputs("usage: e2e_store_writer --root DIR --store NAME --from N\n", stderr);
        return 2;
    }
    pelican::spawn(writeForever(*probe, from, count));
    return QCoreApplication::exec();
}
