#include "stand_in/stand_in_samples.h"

#include "core/json_object.h"
#include "core/json_write.h"
#include "stand_in/stand_in_workbench.h"
#include "support/test_images.h"

#include <QCryptographicHash>

using namespace Qt::StringLiterals;

namespace pelican::test {

namespace {

QString sampleTime(int minute) { return u"2026-12-16T08:%1:00Z"_s.arg(minute, 2, 10, QChar(u'0')); }

/// A one-page PDF: enough for the file row and a viewer.
QByteArray pdfBytes()
{
    return QByteArrayLiteral("%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                             "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                             "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\n"
                             "trailer<</Root 1 0 R>>\n%%EOF\n");
}

} // namespace

StandInSamples StandInSamples::make(const StandInFixture& fixture, const QString& documentBase, qint64& msgId)
{
    StandInSamples out;
    out.room = { QString::fromLatin1(kRoomId), u"春季订货会筹备"_s, u"group"_s, { fixture.me.staffId }, {}, 0, false,
        false, {} };
    for (const StandInPerson& p : fixture.others)
        out.room.members.append(p.staffId);
    const StandInPerson& peer = fixture.others.value(0, fixture.me);
    const StandInPerson& other = fixture.others.value(1, peer);

    int minute = 0;
    const auto add = [&](const StandInPerson& from, const QString& type, QString text, QByteArray extra = {}) {
        StandInMessage m;
        m.roomSeq = out.room.lastSeq() + 1;
        m.msgId = ++msgId;
        m.senderPrincipal = from.principal();
        m.msgType = type;
        m.text = std::move(text);
        m.extraJson = std::move(extra);
        m.createdAt = sampleTime(minute++);
        out.room.messages.append(m);
        return m.msgId;
    };
    // A document of the service and the file metadata of a message naming it.
    const auto document = [&](const QString& name, const QByteArray& bytes, const QByteArray& mime, Json more) {
        const QString id = u"doc-sample-%1"_s.arg(out.documents.size() + 1);
        out.documents.append({ id, bytes, mime });
        Json meta { { "doc_id", json::toStd(id) }, { "url", json::toStd(documentBase + u"file?id="_s + id) },
            { "name", json::toStd(name) }, { "size", qint64(bytes.size()) }, { "mime", mime.toStdString() } };
        meta.update(more);
        return meta;
    };
    const auto file = [&](const StandInPerson& from, const Json& meta) {
        return add(from, u"file"_s, QString::fromUtf8(json::writeCompact(meta)));
    };

    add(peer, u"text"_s, u"订货会的面料样册和报价都发在这里，大家看一下"_s);
    const Json swatch = document(u"春季色卡.png"_s, pngBytes(QSize(320, 200), QColor(0x3a, 0x7b, 0xd5)), "image/png",
        Json { { "w", 320 }, { "h", 200 } });
    file(peer, swatch);
    file(other, document(u"面料检验报告.pdf"_s, pdfBytes(), "application/pdf", Json::object()));
    file(peer, document(u"语音.m4a"_s, QByteArray(2048, '\x11'), "audio/aac", Json { { "kind", "voice" }, { "duration_ms", 4000 } }));
    file(other, document(u"样衣走秀.mp4"_s, QByteArray(4096, '\x22'), "video/mp4",
        Json { { "w", 640 }, { "h", 360 }, { "duration_ms", 12000 } }));

    const QByteArray sticker = pngBytes(QSize(120, 120), QColor(0xf2, 0xa9, 0x3b));
    const QString stickerId = QString::fromLatin1(QCryptographicHash::hash(sticker, QCryptographicHash::Sha256).toHex());
    Json stickerMeta = document(u"sticker_ok.png"_s, sticker, "image/png", Json { { "w", 120 }, { "h", 120 }, { "kind", "sticker" } });
    file(peer, stickerMeta);
    Json favorite { { "id", json::toStd(stickerId) }, { "file", "sticker_ok.png" }, { "size", qint64(sticker.size()) },
        { "added_at", 1797400000000LL }, { "doc_id", stickerMeta["doc_id"] }, { "url", stickerMeta["url"] },
        { "mime", "image/png" }, { "w", 120 }, { "h", 120 } };
    out.stickerEntry = Json { { "id", json::toStd(stickerId) }, { "revision", 1 }, { "present", true },
        { "favorite", std::move(favorite) } };

    add(fixture.me, u"text"_s, u"检验标准见 https://docs.orbel.example/fabric-check ，周五前过一遍"_s);

    // A chat record of two lines, one of them the colour card.
    const QString bundleTitle = u"王芳和陈刚的聊天记录"_s;
    const Json preview = Json::array({ Json { { "sender_display_name", json::toStd(peer.name) }, { "summary", "[图片]" } },
        Json { { "sender_display_name", json::toStd(other.name) }, { "summary", "色卡没问题，可以下单" } } });
    const qint64 bundleId = add(peer, u"forward_bundle"_s, bundleTitle,
        json::writeCompact(Json { { "bundle_preview", preview } }));
    const Json items = Json::array({ Json { { "ordinal", 0 }, { "sender_display_name", json::toStd(peer.name) },
                                          { "sent_at", json::toStd(sampleTime(1)) }, { "render_type", "file" },
                                          { "file_meta", swatch } },
        Json { { "ordinal", 1 }, { "sender_display_name", json::toStd(other.name) }, { "sent_at", json::toStd(sampleTime(2)) },
            { "render_type", "text" }, { "text", "色卡没问题，可以下单" } } });
    out.bundles.insert(bundleId,
        json::writeCompact(Json { { "title", json::toStd(bundleTitle) }, { "count", 2 }, { "items", items } }));

    add(other, u"text"_s, u"好的，报价单我下午补上"_s);

    // The workbench's notice of an overdue sample, posted by the agent; its actions open its pages.
    add(peer, u"agent"_s, QString::fromUtf8(json::writeCompact(workbenchNotice())));
    out.room.messages.last().senderPrincipal = u"agent:"_s + QString::fromLatin1(kNoticeAgent);
    return out;
}

Json StandInSamples::workbenchNotice()
{
    const std::string order = StandInWorkbench::kOrderLink;
    return Json { { "text", "样衣打样已逾期：FC-2041 春季府绸衬衫" },
        { "notice", Json { { "v", 1 }, { "title", "样衣逾期 · FC-2041 春季府绸衬衫" }, { "status", "待跟进" }, { "tone", "pending" },
                        { "source", "样衣订单" }, { "body", "工厂未按 12 月 28 日交期回复进度，请跟进或调整交期。" },
                        { "fields", Json::array({ Json { { "label", "客户" }, { "value", "杭州织锦服饰" } },
                                        Json { { "label", "件数" }, { "value", "12 件" } } }) },
                        { "actions", Json::array({ Json { { "label", "查看订单" }, { "target", order } },
                                         Json { { "label", "新建打样" }, { "target", "pelican://page/sample/new" } } }) } } } };
}

} // namespace pelican::test
