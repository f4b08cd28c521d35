/*
 * Answers each history request with one freshly built page, whatever the arguments, and gives the
 * other calls a default result or an exception.
 */
#pragma once

#include "net/im/im_api.h"
#include "protocol/im/im_history_page.h"
#include "protocol/im/im_message.h"

#include <functional>
#include <stdexcept>

namespace pelican::bench {

/// An IM API whose history answers one page of `count` messages made by `make`; the room
/// benches ask for nothing else.
class HeldHistoryImApi final : public ImApi {
public:
    HeldHistoryImApi(qint64 count, std::function<ImMessage(qint64 seq)> make)
        : m_count(count)
        , m_make(std::move(make))
    {
    }

    Task<ImRoomListV2> roomListV2() override { co_return ImRoomListV2 {}; }
    Task<ImHistoryPage> historyPaginate(QString, qint64, std::optional<qint64>) override
    {
        ImHistoryPage page;
        // Numbers run from 1 to `m_count` in rising order, so a count of 3 gives 1, 2, 3, while
        // zero or less gives an empty page without calling `m_make`.
        for (qint64 seq = 1; seq <= m_count; ++seq)
            page.messages.push_back(m_make(seq));
        co_return page;
    }
    // With no `co_return` this is a plain function, so the exception leaves the call itself,
    // before there is a task to await.
    Task<ImBundleDetail> bundleDetail(qint64) override { throw std::runtime_error("unused"); }
    Task<std::vector<ImMember>> memberList(QString) override { co_return std::vector<ImMember> {}; }
    Task<ImDirectRoom> directEnsure(QString) override { throw std::runtime_error("unused"); }
    Task<ImCreatedRoom> roomCreateHumanGroup(QString, QStringList, QString) override
    {
        throw std::runtime_error("unused");
    }

private:
    qint64 m_count;
    std::function<ImMessage(qint64)> m_make;
};

} // namespace pelican::bench
