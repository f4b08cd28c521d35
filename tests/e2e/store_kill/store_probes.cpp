#include "store_kill/store_probes.h"

#include "auth/identity/principal_cache_namespace.h"
#include "protocol/assistant/assistant_conversation.h"
#include "protocol/assistant/assistant_message.h"
#include "state/assistant/json_assistant_history_store.h"
#include "state/im/im_directory_store.h"
#include "state/im/im_read_cursor_store.h"
#include "state/shell/desktop_shell_stores.h"

#include <array>

using namespace Qt::StringLiterals;

namespace pelican::test {

namespace {

const QString kTorn = u"torn"_s;

PrincipalCacheNamespace probeNamespace()
{
    return PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, u"staff:1001"_s);
}

QString numbered(qint64 k) { return k == 0 ? QString() : QString::number(k); }

/// "im_read_cursors.json": state k gives room i the cursor k + i.
class ReadCursorProbe final : public StoreProbe {
public:
    static constexpr int kRooms = 800;

    Task<> write(qint64 k) override
    {
        ImReadCursorStore::Cursors cursors;
        for (int i = 0; i < kRooms; ++i)
            cursors.insert(roomId(i), k + i);
        co_await m_store.save(std::move(cursors));
    }

    Task<QString> read() override
    {
        ImReadCursorStore fresh(probeNamespace());
        const ImReadCursorStore::Cursors cursors = co_await fresh.load();
        if (cursors.isEmpty())
            co_return QString();
        const qint64 k = cursors.value(roomId(0));
        if (cursors.size() != kRooms)
            co_return kTorn;
        for (int i = 0; i < kRooms; ++i) {
            if (cursors.value(roomId(i)) != k + i)
                co_return kTorn;
        }
        co_return numbered(k);
    }

    QString fingerprint(qint64 k) const override { return numbered(k); }

private:
    static QString roomId(int i) { return u"r-%1"_s.arg(i, 4, 10, QLatin1Char('0')); }

    ImReadCursorStore m_store { probeNamespace() };
};

/// "desktop_tab.json": state k is the k-th tab, round and round.
class DesktopTabProbe final : public StoreProbe {
public:
    Task<> write(qint64 k) override { co_await m_store.save(tabOf(k)); }

    Task<QString> read() override
    {
        DesktopTabStore fresh;
        const std::optional<DesktopTab> tab = co_await fresh.load();
        co_return tab ? QString::number(int(*tab)) : QString();
    }

    QString fingerprint(qint64 k) const override { return k == 0 ? QString() : QString::number(int(tabOf(k))); }

private:
    static DesktopTab tabOf(qint64 k)
    {
        static constexpr std::array kTabs { DesktopTab::Messages, DesktopTab::Assistant, DesktopTab::Organization,
            DesktopTab::Workbench };
        return kTabs[size_t(k % qint64(kTabs.size()))];
    }

    DesktopTabStore m_store;
};

/// "desktop_sidebar_width.json": state k is a width inside the kept range.
class SidebarWidthProbe final : public StoreProbe {
public:
    Task<> write(qint64 k) override { co_await m_store.save(widthOf(k)); }

    Task<QString> read() override
    {
        DesktopSidebarWidthStore fresh;
        const std::optional<double> width = co_await fresh.load();
        co_return width ? QString::number(*width) : QString();
    }

    QString fingerprint(qint64 k) const override { return k == 0 ? QString() : QString::number(widthOf(k)); }

private:
    static double widthOf(qint64 k) { return 224 + double(k % 3000); }

    DesktopSidebarWidthStore m_store;
};

/// "assistant/history.json": state k is a dozen conversations whose every message names k.
class AssistantHistoryProbe final : public StoreProbe {
public:
    static constexpr int kConversations = 12;
    static constexpr int kMessages = 8;

    Task<> write(qint64 k) override
    {
        QList<AssistantConversation> conversations;
        for (int c = 0; c < kConversations; ++c) {
            const QString id = u"conv-%1"_s.arg(c);
            QList<AssistantMessage> messages;
            for (int m = 0; m < kMessages; ++m) {
                AssistantMessage message;
                message.id = u"%1-m%2"_s.arg(id).arg(m);
                message.conversationId = id;
                message.role = m % 2 == 0 ? AssistantMessageRole::User : AssistantMessageRole::Assistant;
                message.markdown = markdownOf(k, c, m);
                message.createdAt = 1767294245000000 + m;
                messages.append(std::move(message));
            }
            const qint64 at = 1767294245000000 + k;
            conversations.append(AssistantConversation::make(id, titleOf(k, c), at, at - c, std::move(messages)));
        }
        const AssistantStoreResult result = co_await m_store.save(std::move(conversations));
        if (!result.ok)
            throw std::runtime_error("the history store refused the write");
    }

    Task<QString> read() override
    {
        JsonAssistantHistoryStore fresh(probeNamespace());
        const AssistantLoadResult loaded = co_await fresh.load();
        if (!loaded.ok)
            co_return kTorn;
        if (loaded.conversations.isEmpty())
            co_return QString();
        bool ok = false;
        const qint64 k = loaded.conversations.first().title.section(u' ', 1, 1).toLongLong(&ok);
        if (!ok || loaded.conversations.size() != kConversations)
            co_return kTorn;
        for (int c = 0; c < kConversations; ++c) {
            const AssistantConversation& conversation = loaded.conversations[c];
            if (conversation.title != titleOf(k, c) || conversation.messages.size() != kMessages)
                co_return kTorn;
            for (int m = 0; m < kMessages; ++m) {
                if (conversation.messages[m].markdown != markdownOf(k, c, m))
                    co_return kTorn;
            }
        }
        co_return numbered(k);
    }

    QString fingerprint(qint64 k) const override { return numbered(k); }

private:
    static QString titleOf(qint64 k, int c) { return u"面料 %1 %2"_s.arg(k).arg(c); }
    static QString markdownOf(qint64 k, int c, int m)
    {
        return u"第 %1 版，会话 %2 的第 %3 条：| 面料 | 到货 |\n| --- | --- |\n| 府绸 | %1 |\n"_s.arg(k).arg(c).arg(m)
            + QString(200, u'绸');
    }

    JsonAssistantHistoryStore m_store { probeNamespace() };
};

/// "im_directory.json": state k holds the names of staff 1..k, at most the newest thousand.
class DirectoryProbe final : public StoreProbe {
public:
    Task<> write(qint64 k) override
    {
        if (!m_loaded) {
            co_await m_store.load();
            m_loaded = true;
        }
        ImDirectoryStore::Entries entries;
        entries.append({ principalOf(k), nameOf(k) });
        co_await m_store.remember(std::move(entries));
    }

    Task<QString> read() override
    {
        ImDirectoryStore fresh(probeNamespace());
        co_await fresh.load();
        const ImDirectoryStore::Entries names = fresh.names();
        if (names.isEmpty())
            co_return QString();
        bool ok = false;
        const qint64 k = names.last().first.mid(6).toLongLong(&ok);
        if (!ok || names.size() != std::min<qint64>(k, ImDirectoryStore::kMaxNames))
            co_return kTorn;
        for (qsizetype i = 0; i < names.size(); ++i) {
            const qint64 n = k - names.size() + 1 + i;
            if (names[i].first != principalOf(n) || names[i].second != nameOf(n))
                co_return kTorn;
        }
        co_return numbered(k);
    }

    QString fingerprint(qint64 k) const override { return numbered(k); }

private:
    static QString principalOf(qint64 n) { return u"staff:"_s + QString::number(n); }
    static QString nameOf(qint64 n) { return u"员工%1"_s.arg(n); }

    ImDirectoryStore m_store { probeNamespace() };
    bool m_loaded = false;
};

} // namespace

QStringList storeProbeNames()
{
    return { u"read_cursors"_s, u"desktop_tab"_s, u"sidebar_width"_s, u"assistant_history"_s, u"im_directory"_s };
}

std::unique_ptr<StoreProbe> makeStoreProbe(const QString& name)
{
    if (name == u"read_cursors"_s)
        return std::make_unique<ReadCursorProbe>();
    if (name == u"desktop_tab"_s)
        return std::make_unique<DesktopTabProbe>();
    if (name == u"sidebar_width"_s)
        return std::make_unique<SidebarWidthProbe>();
    if (name == u"assistant_history"_s)
        return std::make_unique<AssistantHistoryProbe>();
    if (name == u"im_directory"_s)
        return std::make_unique<DirectoryProbe>();
    return nullptr;
}

} // namespace pelican::test
