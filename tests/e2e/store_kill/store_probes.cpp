/*
 * Drives the client's on-disk stores through numbered states so that what a write left behind can
 * be recognised as one whole state, as nothing, or as damage. A probe turns a number k into fixed
 * content, saves it through the real store class, and reads it back through a newly built store
 * object rather than the one that wrote. `read` answers with the same text `fingerprint(k)` gives
 * for the state it found, and with an empty string when nothing is stored, which is also the
 * fingerprint of state 0. Probes whose content carries its number also rebuild the expected
 * content and answer `kTorn` on a mismatch. Some stores are replaced whole by each write, while
 * others grow by one entry, so those need their states written in order from 1 without gaps.
 * `makeStoreProbe` picks a probe by the names `storeProbeNames` lists.
 */
#include "store_kill/store_probes.h"

#include "auth/credentials/provider_selection_store.h"
#include "auth/identity/principal_cache_namespace.h"
#include "core/files.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/platform_paths.h"
#include "net/workbench/sdui_disk_template_store.h"
#include "protocol/assistant/assistant_conversation.h"
#include "protocol/assistant/assistant_message.h"
#include "scribe/scribe_client.h"
#include "scribe/scribe_queue.h"
#include "state/agents/dismissed_session_store.h"
#include "state/assistant/json_assistant_history_store.h"
#include "state/composer/composer_height_store.h"
#include "state/composer/emoji_recents_store.h"
#include "state/im/im_directory_store.h"
#include "state/im/im_failed_send_store.h"
#include "state/im/im_read_cursor_store.h"
#include "state/im/json_local_message_deletion_store.h"
#include "state/room/reaction_phrases_store.h"
#include "state/shell/desktop_font_scale_store.h"
#include "state/shell/desktop_shell_stores.h"
#include "state/sticker/empty_sticker_cloud.h"
#include "state/sticker/sticker_library.h"

#include <array>

using namespace Qt::StringLiterals;

namespace pelican::test {

namespace {

// Neither empty nor a number, so a damaged store can't be taken for an absent one or for a
// numbered state.
const QString kTorn = u"torn"_s;

// The writing store and the fresh reading store must both be built with this namespace, so that
// they address the same principal's data.
PrincipalCacheNamespace probeNamespace()
{
    return PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, u"staff:1001"_s);
}

// State 0 becomes the empty string, the answer `read` gives when it finds nothing, so a store that
// was never written compares equal to state 0.
QString numbered(qint64 k) { return k == 0 ? QString() : QString::number(k); }

/// "im_read_cursors.json": state k gives room i the cursor k + i.
class ReadCursorProbe final : public StoreProbe {
public:
    static constexpr int kRooms = 800;

    Task<> write(qint64 k) override
    {
        // Each write replaces the whole map. For k = 5, room r-0000 gets cursor 5 and r-0799 gets
        // 804, so each entry betrays the state it came from.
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
        // Room 0 has offset 0, so its cursor is k itself. The remaining rooms are then checked
        // against that k: with r-0000 at 7, a cursor of 9 in r-0003 is torn, because state 7 puts
        // 10 there.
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
    // Pads the index to four digits, so room 7 is r-0007. `write` and `read` must share this form,
    // since the lookup is by exact id.
    static QString roomId(int i) { return u"r-%1"_s.arg(i, 4, 10, QLatin1Char('0')); }

    ImReadCursorStore m_store { probeNamespace() };
};

/// "desktop_tab.json": state k is the k-th tab, round and round.
class DesktopTabProbe final : public StoreProbe {
public:
    Task<> write(qint64 k) override { co_await m_store.save(tabOf(k)); }

    // The file holds a single value, so there are no parts to compare: the answer is the tab's
    // enum number, or empty when the store has none.
    Task<QString> read() override
    {
        DesktopTabStore fresh;
        const std::optional<DesktopTab> tab = co_await fresh.load();
        co_return tab ? QString::number(int(*tab)) : QString();
    }

    // The fingerprint is the tab, not k, because states repeat: 1 and 5 both give the Assistant
    // tab. State 0 is tested first, as `tabOf(0)` would yield a real tab.
    QString fingerprint(qint64 k) const override { return k == 0 ? QString() : QString::number(int(tabOf(k))); }

private:
    static DesktopTab tabOf(qint64 k)
    {
        static constexpr std::array kTabs { DesktopTab::Messages, DesktopTab::Assistant, DesktopTab::Organization,
            DesktopTab::Workbench };
        // Needs k >= 0. The remainder is taken in signed 64-bit and only then cast to an index: k
        // = 3 gives Workbench and k = 4 starts over at Messages.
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

    // Must format the number exactly as `read` does, since the two texts are compared. The default
    // six significant digits are enough for these whole numbers.
    QString fingerprint(qint64 k) const override { return k == 0 ? QString() : QString::number(widthOf(k)); }

private:
    // Widths run from 224 to 3223 and then repeat: k = 2999 gives 3223 and k = 3000 gives 224
    // again. Neighbouring states therefore always differ.
    static double widthOf(qint64 k) { return 224 + double(k % 3000); }

    DesktopSidebarWidthStore m_store;
};

/// "assistant/history.json": state k is a dozen conversations whose every message names k.
class AssistantHistoryProbe final : public StoreProbe {
public:
    static constexpr int kConversations = 12;
    static constexpr int kMessages = 8;

    // Rebuilds and saves the full list each time, 12 conversations of 8 messages, so no state
    // depends on an earlier one.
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
                // Roles alternate, with the user on even positions and the assistant on odd ones,
                // as in a real exchange.
                message.role = m % 2 == 0 ? AssistantMessageRole::User : AssistantMessageRole::Assistant;
                message.markdown = markdownOf(k, c, m);
                message.createdAt = 1767294245000000 + m;
                messages.append(std::move(message));
            }
            // The base time rises with k, and the fourth argument falls by one per conversation.
            // `read` compares conversations by position, so the store has to give them back in the
            // order c = 0 to 11.
            const qint64 at = 1767294245000000 + k;
            conversations.append(AssistantConversation::make(id, titleOf(k, c), at, at - c, std::move(messages)));
        }
        // The store reports a refusal in its result instead of throwing. Turning it into an
        // exception keeps a refused save from passing as a finished write of state k.
        const AssistantStoreResult result = co_await m_store.save(std::move(conversations));
        if (!result.ok)
            throw std::runtime_error("the history store refused the write");
    }

    Task<QString> read() override
    {
        JsonAssistantHistoryStore fresh(probeNamespace());
        const AssistantLoadResult loaded = co_await fresh.load();
        // A load that fails is damage, whereas a load that succeeds with no conversations means
        // nothing is stored; the two must stay apart.
        if (!loaded.ok)
            co_return kTorn;
        if (loaded.conversations.isEmpty())
            co_return QString();
        bool ok = false;
        // The second word of the title is the state: "面料 7 0" gives 7. A title without a number
        // there leaves `ok` false and counts as torn.
        const qint64 k = loaded.conversations.first().title.section(u' ', 1, 1).toLongLong(&ok);
        if (!ok || loaded.conversations.size() != kConversations)
            co_return kTorn;
        for (int c = 0; c < kConversations; ++c) {
            // The indexing here and in the message loop relies on the counts being checked first,
            // so a short list answers torn instead of being read past its end.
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
        // The first `arg(k)` fills both places marked %1, so the state's number stands in the
        // opening words and again in the table row. The 200 characters at the end give each
        // message some bulk, so one save writes far more than a few bytes.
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
        // States are cumulative, so the names already on disk are loaded once, before the first
        // `remember` adds to them. Later writes build on what this store object already holds.
        if (!m_loaded) {
            co_await m_store.load();
            m_loaded = true;
        }
        ImDirectoryStore::Entries entries;
        // Only staff k is added here; staff 1 to k - 1 must come from the earlier writes. Skipping
        // a state would leave a gap that `read` reports as torn.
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
        // The newest name is expected last, and `mid(6)` drops the six characters of "staff:" to
        // leave its number. That number is the state.
        const qint64 k = names.last().first.mid(6).toLongLong(&ok);
        // Up to the cap the list must hold k names, and beyond it exactly `kMaxNames`. A shorter
        // list has lost entries even if its last one is intact.
        if (!ok || names.size() != std::min<qint64>(k, ImDirectoryStore::kMaxNames))
            co_return kTorn;
        for (qsizetype i = 0; i < names.size(); ++i) {
            // Gives the staff number expected at position i. With a cap of 1000 and k = 1003,
            // position 0 must be staff 4 and position 999 staff 1003.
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


/// A store of one small value: state k is `valueOf(k)`, written and read back through the store.
/// Values repeat, so the fingerprint is the value, not k.
class ValueProbe final : public StoreProbe {
public:
    using Write = std::function<Task<>(qint64 k)>;
    using Read = std::function<Task<QString>()>;
    using Value = std::function<QString(qint64 k)>;

    // The three functions must agree: for a k written by `write`, `read` has to return the same
    // text as `valueOf(k)`, down to the number format.
    ValueProbe(Write write, Read read, Value valueOf)
        : m_write(std::move(write))
        , m_read(std::move(read))
        , m_valueOf(std::move(valueOf))
    {
    }

    // The probe must outlive the returned task. A coroutine lambda reads its captures from the
    // closure object, and that closure lives in `m_write`.
    Task<> write(qint64 k) override { return m_write(k); }
    Task<QString> read() override { return m_read(); }
    // Zero is handled here, so the `valueOf` functions never have to describe an unwritten store.
    QString fingerprint(qint64 k) const override { return k == 0 ? QString() : m_valueOf(k); }

private:
    Write m_write;
    Read m_read;
    Value m_valueOf;
};

/// "pelican_provider_selection.json": the provider of the last sign-in, round and round. Lost,
/// the next start shows the sign-in screen instead of the stored session.
std::unique_ptr<StoreProbe> providerSelectionProbe()
{
    static constexpr std::array kCodes { BusinessProviderCode::Birch, BusinessProviderCode::Sable,
        BusinessProviderCode::Crm };
    // k = 1 gives Sable, 2 gives Crm and 3 gives Birch. The table is static, so the lambda needs
    // no capture and stays usable after this function returns.
    const auto codeOf = [](qint64 k) { return kCodes[size_t(k % qint64(kCodes.size()))]; };
    // The store is shared because the write closure has to keep it alive after this function
    // returns, and `std::function` accepts only copyable closures.
    auto store = std::make_shared<ProviderSelectionStore>();
    return std::make_unique<ValueProbe>(
        [store, codeOf](qint64 k) { return store->save(codeOf(k)); },
        []() -> Task<QString> {
            const auto code = ProviderSelectionStore().load();
            co_return code ? wireCode(*code) : QString();
        },
        [codeOf](qint64 k) { return wireCode(codeOf(k)); });
}

/// "composer_height.json": a dragged card height inside the kept range.
std::unique_ptr<StoreProbe> composerHeightProbe()
{
    // Adds 0 to 1899 to the smallest height the store keeps, so 1900 states pass before a value
    // repeats, and k = 1900 is back at the minimum.
    const auto heightOf = [](qint64 k) { return ComposerHeightStore::kMinStored + double(k % 1900); };
    auto store = std::make_shared<ComposerHeightStore>();
    return std::make_unique<ValueProbe>(
        [store, heightOf](qint64 k) -> Task<> {
            // The write counts as done only when `idle` has completed as well as `save`; the
            // probe's task must not end while the store is still busy.
            co_await store->save(heightOf(k));
            co_await store->idle();
        },
        []() -> Task<QString> {
            const auto height = ComposerHeightStore().load();
            co_return height ? QString::number(*height) : QString();
        },
        [heightOf](qint64 k) { return QString::number(heightOf(k)); });
}

/// "desktop_font_scale.json": one of the allowed percentages.
std::unique_ptr<StoreProbe> fontScaleProbe()
{
    // Nine values, from the minimum up to the minimum plus eight steps; k = 9 is the minimum
    // again. `kStep` and the count of 9 together must stay inside the range the store allows.
    const auto percentOf = [](qint64 k) {
        return DesktopFontScaleStore::kMinimum + DesktopFontScaleStore::kStep * int(k % 9);
    };
    auto store = std::make_shared<DesktopFontScaleStore>();
    return std::make_unique<ValueProbe>(
        [store, percentOf](qint64 k) -> Task<> { co_await store->save(percentOf(k)); },
        []() -> Task<QString> {
            DesktopFontScaleStore fresh;
            const auto percent = co_await fresh.load();
            co_return percent ? QString::number(*percent) : QString();
        },
        [percentOf](qint64 k) { return QString::number(percentOf(k)); });
}

/// A store that keeps a whole list: state k is `listOf(k)`, read back as a list that must be
/// one of the states whole.
class ListProbe final : public StoreProbe {
public:
    using Write = std::function<Task<>(qint64 k, const QStringList& list)>;
    using Read = std::function<Task<QStringList>()>;

    // `listOf` must start its first entry with k followed by a space, because `read` recovers the
    // state from that word. The `read` function must return the entries in the order `listOf` made
    // them.
    ListProbe(std::function<QStringList(qint64)> listOf, Write write, Read read)
        : m_listOf(std::move(listOf))
        , m_write(std::move(write))
        , m_read(std::move(read))
    {
    }

    Task<> write(qint64 k) override { return m_write(k, m_listOf(k)); }

    Task<QString> read() override
    {
        const QStringList back = co_await m_read();
        if (back.isEmpty())
            co_return QString();
        bool ok = false;
        // Only the first entry is parsed; the rest is verified by building `listOf(k)` again and
        // comparing whole lists. A list that starts with "7 😀0" but holds an entry of state 6
        // further on is therefore torn.
        const qint64 k = back.first().section(u' ', 0, 0).toLongLong(&ok);
        co_return ok && k > 0 && back == m_listOf(k) ? QString::number(k) : kTorn;
    }

    QString fingerprint(qint64 k) const override { return numbered(k); }

private:
    std::function<QStringList(qint64)> m_listOf;
    Write m_write;
    Read m_read;
};

/// "emoji_recents.json": a long list of recents whose every entry names k.
std::unique_ptr<StoreProbe> emojiRecentsProbe()
{
    const auto listOf = [](qint64 k) {
        QStringList list;
        // For k = 7 the entries run from "7 😀0" to "7 😀399". The index keeps them distinct within
        // a state, and the leading number sets them apart from those of other states.
        for (int i = 0; i < 400; ++i)
            list.append(u"%1 😀%2"_s.arg(k).arg(i));
        return list;
    };
    return std::make_unique<ListProbe>(
        listOf,
        [](qint64, const QStringList& list) -> Task<> {
            // Both `save` and `load` are plain calls here, with nothing to await; the `co_return`
            // is what makes the lambda a coroutine returning the expected task type.
            EmojiRecentsStore(u"emoji_recents.json"_s).save(list);
            co_return;
        },
        []() -> Task<QStringList> { co_return EmojiRecentsStore(u"emoji_recents.json"_s).load(); });
}

/// "reaction_phrases.json": the full list of quick phrases, each naming k. A missing file reads
/// as the defaults, which no state is.
std::unique_ptr<StoreProbe> reactionPhrasesProbe()
{
    const auto listOf = [](qint64 k) {
        QStringList list;
        // Fills the list up to the store's maximum number of phrases, so a state is as large as
        // the list may get.
        for (int i = 0; i < int(kReactionPhrasesMax); ++i)
            list.append(u"%1 好的%2"_s.arg(k).arg(i));
        return list;
    };
    auto store = std::make_shared<ReactionPhrasesStore>();
    return std::make_unique<ListProbe>(
        listOf,
        [store](qint64, const QStringList& list) -> Task<> {
            std::vector<ReactionPhrase> phrases;
            // Each phrase gets the same colour, so the list of texts alone describes the state and
            // the colour can be checked on its own when reading.
            for (const QString& text : list)
                phrases.push_back({ text, u"pink"_s });
            co_await store->save(phrases);
        },
        []() -> Task<QStringList> {
            ReactionPhrasesStore fresh;
            const std::vector<ReactionPhrase> phrases = co_await fresh.load();
            QStringList out;
            // The defaults come back as an empty list, which `ListProbe::read` reports as nothing
            // stored. Passed on as they are, they would be reported as torn.
            if (phrases == defaultReactionPhrases())
                co_return out;
            // A phrase with another colour is replaced by `kTorn`, so the list can't equal any
            // state and the colour is checked without a separate result.
            for (const ReactionPhrase& phrase : phrases)
                out.append(phrase.color == u"pink"_s ? phrase.text : kTorn);
            co_return out;
        });
}

/// "dismissed.json": state k dismisses three hundred sessions at modification times k + i.
std::unique_ptr<StoreProbe> dismissedSessionsProbe()
{
    const auto listOf = [](qint64 k) {
        QStringList list;
        // An entry is the time, a space and the padded index: k = 5 and i = 3 give "8 0003". Entry
        // 0 has the time k itself, which is where `ListProbe::read` finds the state.
        for (int i = 0; i < 300; ++i)
            list.append(u"%1 %2"_s.arg(k + i).arg(i, 4, 10, QLatin1Char('0')));
        return list;
    };
    // Uses only the index part of the entry, so session s-0003 keeps the same key in each state
    // and just its time changes.
    const auto keyOf = [](const QString& entry) {
        return DismissedSessionStore::entryKey(u"dev-1"_s, u"codex"_s, u"s-"_s + entry.section(u' ', 1, 1));
    };
    auto store = std::make_shared<DismissedSessionStore>(probeNamespace());
    return std::make_unique<ListProbe>(
        listOf,
        [store, keyOf](qint64, const QStringList& list) -> Task<> {
            DismissedSessionStore::Entries entries;
            for (const QString& entry : list)
                entries.insert(keyOf(entry), entry.section(u' ', 0, 0).toLongLong());
            co_await store->save(std::move(entries));
        },
        [keyOf]() -> Task<QStringList> {
            DismissedSessionStore fresh(probeNamespace());
            const DismissedSessionStore::Entries entries = co_await fresh.load();
            // Keys sort by the padded index, so the list comes back in its written order.
            QStringList out;
            // Takes the key apart at its NUL characters: the third field is the session id, and
            // `mid(2)` drops its "s-". Without the zero padding, session 10 would sort before
            // session 2 and a whole list would look torn.
            for (auto it = entries.cbegin(); it != entries.cend(); ++it)
                out.append(u"%1 %2"_s.arg(it.value()).arg(it.key().section(QChar(u'\0'), 2).mid(2)));
            co_return out;
        });
}

/// "local_message_deletions/<key>.json": state k has deleted messages 1..k of one room.
class MessageDeletionProbe final : public StoreProbe {
public:
    Task<> write(qint64 k) override
    {
        // The message id is the state number, and each write adds just that one id. Messages 1 to
        // k - 1 must already have been deleted by earlier writes.
        auto deleting = m_store.deleteMessage(k);
        const bool kept = co_await std::move(deleting);
        if (!kept)
            throw std::runtime_error("the deletion store refused the write");
    }

    Task<QString> read() override
    {
        // Takes the same namespace, room and base address as `m_store`, so that both objects mean
        // the same set of deletions.
        JsonLocalMessageDeletionStore fresh(probeNamespace(), kRoom, kImBase);
        QSet<qint64> ids;
        try {
            ids = co_await fresh.load();
        } catch (...) {
            // A load that throws found something it could not use, which is different from finding
            // no deletions, so it is torn and not empty.
            co_return kTorn;
        }
        if (ids.isEmpty())
            co_return QString();
        // The ids are distinct and start at 1, so a largest id of k together with a size of k
        // proves that 1 to k are all there. The set {1, 2, 4} has the largest id 4 but only three
        // members, so it is torn. The empty check above also keeps the iterator valid.
        const qint64 k = *std::max_element(ids.cbegin(), ids.cend());
        co_return ids.size() == k ? numbered(k) : kTorn;
    }

    QString fingerprint(qint64 k) const override { return numbered(k); }

private:
    inline static const QString kRoom = u"r-deletions"_s;
    inline static const QString kImBase = u"https://im.example"_s;

    JsonLocalMessageDeletionStore m_store { probeNamespace(), kRoom, kImBase };
};

/// "im_failed_sends.json": state k keeps the failed sends 1..k of one room (the newest
/// `kMaxSends` of them); the kinds of send differ in what they keep and how a kept one is checked.
class FailedSendsProbe : public StoreProbe {
public:
    // Each kind of send passes its own room, which keeps its sends apart from the other kind's
    // when `read` loads by room.
    explicit FailedSendsProbe(QString room) : m_room(std::move(room)) {}

    Task<> write(qint64 k) override
    {
        // Adds send k only; the earlier ones must be in the store already, so states have to be
        // written one after another from 1.
        auto keeping = m_store.keep(sendOf(k));
        const bool kept = co_await std::move(keeping);
        if (!kept)
            throw std::runtime_error("the failed-send store refused the write");
    }

    Task<QString> read() override
    {
        ImFailedSendStore fresh(probeNamespace());
        auto loading = fresh.load(m_room);
        const std::vector<ImFailedSend> sends = co_await std::move(loading);
        if (sends.empty())
            co_return QString();
        bool ok = false;
        // The newest send is expected last, and `mid(7)` drops the seven characters of "mobile-"
        // to leave its number.
        const qint64 k = sends.back().clientMsgId.mid(7).toLongLong(&ok);
        if (!ok || qint64(sends.size()) != std::min<qint64>(k, ImFailedSendStore::kMaxSends))
            co_return kTorn;
        for (std::size_t i = 0; i < sends.size(); ++i) {
            // Turns a position into a send number: with five sends and k = 5, position 0 is send
            // 1. Once the cap is reached, position 0 is k - `kMaxSends` + 1, as the oldest sends
            // have been dropped.
            if (!holds(sends[i], k - qint64(sends.size()) + 1 + qint64(i), fresh))
                co_return kTorn;
        }
        co_return numbered(k);
    }

    QString fingerprint(qint64 k) const override { return numbered(k); }

protected:
    // Builds send number k, and may prepare whatever the send refers to on disk. It must take its
    // id from `numberedSend`, because `read` parses the number from there.
    virtual ImFailedSend sendOf(qint64 k) const = 0;
    /// Whether `s` is whole as send number `n`.
    virtual bool holds(const ImFailedSend& s, qint64 n, const ImFailedSendStore& fresh) const = 0;

    ImFailedSend numberedSend(qint64 k) const
    {
        ImFailedSend s;
        s.roomId = m_room;
        s.clientMsgId = u"mobile-%1"_s.arg(k);
        // Creation times rise by one per send, so ordering by time and ordering by number come to
        // the same.
        s.createdAtMicros = 1767294245000000 + k;
        return s;
    }

private:
    QString m_room;
    ImFailedSendStore m_store { probeNamespace() };
};

/// Text sends, each text naming its number.
class FailedSendProbe final : public FailedSendsProbe {
public:
    FailedSendProbe() : FailedSendsProbe(u"r-failed"_s) {}

protected:
    ImFailedSend sendOf(qint64 k) const override
    {
        ImFailedSend s = numberedSend(k);
        s.text = u"第%1条：%2"_s.arg(k).arg(QString(2000, u'样'));
        s.msgType = u"text"_s;
        return s;
    }

    // Rebuilding the send and comparing it whole is possible because this `sendOf` has no side
    // effects and the store is expected to return each field as it was given.
    bool holds(const ImFailedSend& s, qint64 n, const ImFailedSendStore&) const override { return s == sendOf(n); }
};

/// Voice sends with recordings the app made, each with its own copy of the recording, whose
/// bytes name its number. A kill in a copy or a write must leave every kept entry with its copy.
class FailedFileSendProbe final : public FailedSendsProbe {
public:
    FailedFileSendProbe() : FailedSendsProbe(u"r-voice"_s) {}

protected:
    ImFailedSend sendOf(qint64 k) const override
    {
        // The recorder's temporary file, which the app deletes once the send is over.
        const QString path = PlatformPaths::temporaryDir() + u"/voice-%1.m4a"_s.arg(k);
        // The recording has to be on disk before the send is handed to `keep`, as the store needs
        // a source to copy from.
        writeFileDirect(path, recording(k));
        ImFailedSend s = numberedSend(k);
        s.msgType = u"file"_s;
        LocalFile f;
        f.path = path;
        f.name = u"语音.m4a"_s;
        // Taken from the very bytes that were written, so the stated size matches the file.
        f.size = recording(k).size();
        f.mime = u"audio/mp4"_s;
        f.kind = u"voice"_s;
        f.durationMs = 2000;
        f.ownedTemporary = true;
        s.file = f;
        return s;
    }

    // Can't compare with `sendOf(n)` as the text probe does: that would write the temporary file
    // again, and a kept send points to the store's copy, not to the original path.
    bool holds(const ImFailedSend& s, qint64 n, const ImFailedSendStore& fresh) const override
    {
        // The path must lie under the fresh store's copies directory, so a send that still points
        // to the temporary file fails even while that file exists. `s.file` is tested before it is
        // dereferenced, so a send that lost its file fails too.
        return s.clientMsgId == u"mobile-%1"_s.arg(n) && s.file && s.file->path.startsWith(fresh.copiesPath())
            && readFileIfPresent(s.file->path) == recording(n);
    }

private:
    // The number follows the first ten bytes and 64 KiB of filler come after it; recording 7 has
    // 65547 bytes. A copy of another recording differs near the start, and one cut short differs
    // in length.
    static QByteArray recording(qint64 k) { return "recording " + QByteArray::number(k) + QByteArray(64 * 1024, 'r'); }
};

/// The sticker library's "uploads.json": state k remembers the uploads of favourites 1..k.
class StickerUploadsProbe final : public StoreProbe {
public:
    Task<> write(qint64 k) override
    {
        // The id, size and address all derive from k, so `read` can work out each memo again and
        // notice one whose fields belong to different uploads.
        m_library->rememberUpload(keyOf(k), u"doc-%1"_s.arg(k), 1000 + k, urlOf(k));
        co_return;
    }

    Task<QString> read() override
    {
        const auto fresh = makeLibrary();
        fresh->load();
        qint64 k = 0;
        // The library is asked key by key from 1 until it knows no memo; the last one found is the
        // state. With none at all k stays 0, which `numbered` turns into the empty string.
        while (fresh->uploadMemoFor(keyOf(k + 1)))
            ++k;
        // Every memo up to k, none after it, each whole.
        for (qint64 n = 1; n <= k; ++n) {
            // Used without a check because the loop above has just found a memo for each of these
            // keys.
            const auto memo = fresh->uploadMemoFor(keyOf(n));
            if (memo->docId != u"doc-%1"_s.arg(n) || memo->url != urlOf(n) || memo->size != 1000 + n)
                co_return kTorn;
        }
        fresh->dispose();
        co_return numbered(k);
    }

    QString fingerprint(qint64 k) const override { return numbered(k); }

private:
    // Writer and reader are built from identical inputs, so both work on the same principal's
    // sticker data.
    static std::unique_ptr<StickerLibrary> makeLibrary()
    {
        return std::make_unique<StickerLibrary>(StickerLibraryInputs {
            std::make_shared<test::EmptyStickerCloud>(), probeNamespace(), u"https://im.example"_s, [] { return true; }, {}, {}, {} });
    }
    static QString keyOf(qint64 n) { return u"sha-%1"_s.arg(n, 12, 10, QLatin1Char('0')); }
    static QString urlOf(qint64 n) { return u"https://doc.example/stickers/%1.png"_s.arg(n); }

    std::unique_ptr<StickerLibrary> m_library = makeLibrary();
};

/// Scribe's "queue.json": state k holds k drafts, titled 1..k.
class ScribeQueueProbe final : public StoreProbe {
public:
    Task<> write(qint64 k) override
    {
        // The queue grows by one draft per write, so the drafts on disk are loaded once before the
        // first one is added.
        if (!m_loaded) {
            co_await m_queue->load();
            m_loaded = true;
        }
        co_await m_queue->prepare(titleOf(k), k);
    }

    Task<QString> read() override
    {
        const auto fresh = makeQueue(m_client);
        try {
            co_await fresh->load();
        } catch (...) {
            co_return kTorn;
        }
        const auto& drafts = fresh->drafts();
        // Draft i + 1 must stand at position i, so a lost draft shifts those behind it: if draft 2
        // is gone, position 1 holds draft 3 and the queue is torn. Without a gap, the number of
        // drafts is the state.
        for (qsizetype i = 0; i < drafts.size(); ++i) {
            if (drafts[i]->title != titleOf(i + 1) || drafts[i]->meetingId != i + 1)
                co_return kTorn;
        }
        co_return numbered(drafts.size());
    }

    QString fingerprint(qint64 k) const override { return numbered(k); }

private:
    static std::unique_ptr<ScribeQueue> makeQueue(ScribeClient& client)
    {
        // The two callbacks are stubs: one returns an empty string and the other hands back the
        // path it was given. Both queues use the same support directory, which is how the fresh
        // one finds what the writer stored.
        return std::make_unique<ScribeQueue>(&client, PlatformPaths::applicationSupportDir(),
            [](QString, QString, std::function<void(double)>) -> Task<QString> { co_return QString(); },
            [](QString path) -> Task<ScribePreparedAudio> { co_return ScribePreparedAudio { 0, path }; });
    }
    static QString titleOf(qint64 n) { return u"面料例会 %1"_s.arg(n); }

    ScribeClient m_client { u"sess-1"_s, QUrl(u"https://gw.example/scribe/api.do"_s), [] { return true; },
        u"staff:1001"_s };
    // Must stay declared after `m_client`. The queue is built with a pointer to the client, and
    // members are constructed in order and destroyed in reverse, so the client exists for the
    // queue's whole life.
    std::unique_ptr<ScribeQueue> m_queue = makeQueue(m_client);
    bool m_loaded = false;
};

/// "sdui_templates/<hash>.json": state k is a template root that names k throughout.
std::unique_ptr<StoreProbe> workbenchTemplateProbe()
{
    const auto rootOf = [](qint64 k) {
        Json root = Json::object();
        root["type"] = "column";
        Json children = Json::array();
        // Child i of state 7 reads "第 7 版 i". With the number in each of the 300 texts, a mix of
        // two states can't equal either of them.
        for (int i = 0; i < 300; ++i)
            children.push_back(Json { { "type", "text" }, { "text", json::toStd(u"第 %1 版 %2"_s.arg(k).arg(i)) } });
        root["children"] = std::move(children);
        return root;
    };
    auto store = std::make_shared<SduiDiskTemplateStore>();
    return std::make_unique<ValueProbe>(
        [store, rootOf](qint64 k) -> Task<> {
            store->write(u"probe-template"_s, rootOf(k));
            co_return;
        },
        [rootOf]() -> Task<QString> {
            const auto root = SduiDiskTemplateStore().read(u"probe-template"_s);
            if (!root)
                co_return QString();
            // The root of one state, whole, names that state in its first text.
            const auto children = root->find("children");
            // The order matters: the key must exist before the value is looked at, and the array
            // must have an element before `front()` is used.
            if (children == root->end() || !children->is_array() || children->empty())
                co_return kTorn;
            const QString first = json::toQString(children->front().value("text", std::string()));
            // Splitting at spaces puts the number in field 1. Text without a number there converts
            // to 0, which the `k > 0` test below turns into torn.
            const qint64 k = first.section(u' ', 1, 1).toLongLong();
            // Compares the whole tree with a newly built root of state k, so a change in any child
            // is noticed and not only one in the first.
            co_return k > 0 && *root == rootOf(k) ? QString::number(k) : kTorn;
        },
        [](qint64 k) { return QString::number(k); });
}

} // namespace

// Left out: "device_selection.json", "agent_list_preferences.json" and "hidden_directories.json",
// which this client only reads and deletes; the agent offline cache, whose window is two files and
// reads as none (fetched again from the device) when a kill parts them; and the stores whose few
// bytes go through the same `writeJsonFileAtomic` as these (file cache and artifact metadata,
// the sent-image index, the update marker, the consent cache, the download folder, the sticker
// journal and recents).
QStringList storeProbeNames()
{
    // Each name here needs a branch in `makeStoreProbe` with the same spelling; a name without one
    // yields a null probe.
    return { u"read_cursors"_s, u"desktop_tab"_s, u"sidebar_width"_s, u"assistant_history"_s,
        u"im_directory"_s, u"provider_selection"_s, u"composer_height"_s, u"font_scale"_s,
        u"emoji_recents"_s, u"reaction_phrases"_s, u"dismissed_sessions"_s, u"message_deletions"_s,
        u"sticker_uploads"_s, u"scribe_queue"_s, u"workbench_template"_s, u"failed_sends"_s, u"failed_file_sends"_s };
}

// Each call builds a new probe with its own store objects, owned by the caller. Probes that grow
// by one entry keep their loaded state inside, so one probe should serve a whole run of writes.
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
    if (name == u"provider_selection"_s)
        return providerSelectionProbe();
    if (name == u"composer_height"_s)
        return composerHeightProbe();
    if (name == u"font_scale"_s)
        return fontScaleProbe();
    if (name == u"emoji_recents"_s)
        return emojiRecentsProbe();
    if (name == u"reaction_phrases"_s)
        return reactionPhrasesProbe();
    if (name == u"dismissed_sessions"_s)
        return dismissedSessionsProbe();
    if (name == u"message_deletions"_s)
        return std::make_unique<MessageDeletionProbe>();
    if (name == u"sticker_uploads"_s)
        return std::make_unique<StickerUploadsProbe>();
    if (name == u"scribe_queue"_s)
        return std::make_unique<ScribeQueueProbe>();
    if (name == u"failed_sends"_s)
        return std::make_unique<FailedSendProbe>();
    if (name == u"failed_file_sends"_s)
        return std::make_unique<FailedFileSendProbe>();
    if (name == u"workbench_template"_s)
        return workbenchTemplateProbe();
    // An unknown name gives null rather than an exception, so the caller has to check the result
    // before using it.
    return nullptr;
}

} // namespace pelican::test
