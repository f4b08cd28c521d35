#pragma once

#include "core/json.h"
#include "core/json_object.h"
#include "stand_in/stand_in_fixture.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace pelican::test {

/// A file of the document service, served at "file?id=" and the id under its base.
struct StandInDocument {
    QString docId;
    QByteArray bytes;
    QByteArray mime;
};

/// The filled room of the stand-in's program: a group of the standard three whose history
/// holds every kind of message the rows draw, with the documents those messages name.
struct StandInSamples {
    static constexpr auto kRoomId = "r-order";
    StandInRoom room;
    QList<StandInDocument> documents;
    /// By message id: the bundle's detail ("/message.forward.bundle.detail").
    QMap<qint64, QByteArray> bundles;
    /// The sticker favourite (the "/sticker.favorite.list" entry).
    Json stickerEntry;

    /// Files are served under `documentBase` (a document service base ending in "/doc/");
    /// message ids go on from `msgId`.
    static StandInSamples make(const StandInFixture& fixture, const QString& documentBase, qint64& msgId);
    /// The `n`th line the others say in the room while the program runs (the lines go round).
    static QString chatterLine(int n);
    /// The agent envelope of the workbench's notice card in the room: an overdue sample order,
    /// with the actions "查看订单" and "新建打样" that open its workbench pages.
    static Json workbenchNotice();
    /// The agent that posts it.
    static constexpr auto kNoticeAgent = "pelican-bridge";
};

} // namespace pelican::test
