#pragma once

#include "core/json.h"
#include "support/fake_http_server.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <mutex>
#include <set>

namespace pelican::test {

/// The Beacon hub's artifact service: artifact contract version 1 in the status answer,
/// "beacon_artifact_resolve" for the artifacts of the signed-in person's own conversations, and
/// the content under "/beacon/artifact/content/<token>" with ranged GETs. It holds a spreadsheet
/// (downloaded, or previewed as a converted HTML table) and a document (download only). Thread-safe.
class StandInArtifacts {
public:
    struct Access {
        /// Every answer passes through it (the stand-in's stalls and faults).
        std::function<FakeHttpServer::Responder(FakeHttpServer::Responder)> answer;
        /// Whether the conversation `conversationId` is one of `staffId`'s.
        std::function<bool(qint64 staffId, const QString& conversationId)> ownsConversation;
        /// "https://127.0.0.1:<port>".
        std::function<QString()> origin;
        std::function<qint64()> nowSeconds;
    };
    static constexpr auto kSpreadsheetId = "af-fabric-sheet";
    static constexpr auto kDocumentId = "af-fabric-memo";

    StandInArtifacts(FakeHttpServer& http, Access access);

    /// The "contracts" of the hub's status answer.
    static Json contracts();
    /// The descriptors an answer carries under "artifacts".
    Json descriptors() const;
    /// The hub's command result of a resolve of `staffId`: `ok`, `data` or `errorCode`.
    struct Answer {
        bool ok = true;
        Json data;
        const char* errorCode = nullptr;
    };
    Answer resolve(qint64 staffId, const Json& payload) const;

    QByteArray bytes(const QString& artifactId) const;
    /// The converted preview of the artifact (empty when it has none).
    QByteArray previewBytes(const QString& artifactId) const;
    /// The next whole GET of the artifact breaks off after half of its bytes, as a dropped
    /// connection does; the client then asks for the rest with a range.
    void breakNextDownload(const QString& artifactId);
    /// GETs of the artifact's content so far, and those that asked for a range.
    int downloads(const QString& artifactId) const;
    int rangedDownloads(const QString& artifactId) const;

private:
    struct Item {
        QString name;
        QByteArray mime;
        QString renderType;
        /// The converted preview (HTML) the hub serves for a preview; empty: none.
        QByteArray preview;
        QByteArray bytes;
        QString token;
        QString previewToken;
    };
    FakeHttpReply content(const QString& artifactId, bool preview, const FakeHttpRecord& request) const;

    const Access m_access;
    std::map<QString, Item> m_items;
    mutable std::mutex m_mutex;
    mutable std::map<QString, std::pair<int, int>> m_downloads;
    mutable std::set<QString> m_breakNext;
};

} // namespace pelican::test
