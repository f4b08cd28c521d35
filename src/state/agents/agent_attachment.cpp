/*
 * Turns picked files and images into attachments under one shared byte budget, keeps them in a
 * draft, and judges whether a sent command arrived. Raw names pass through
 * agentAttachmentFilename() first and agentAttachmentExtension() second, since the extension is
 * read from the cleaned name. Attachments are shared immutable objects, so the draft can recognise
 * sent ones by pointer. AgentComposerScope remembers which store, client and namespace a composer
 * belonged to, and agentCommandOutcome() sorts a reply into confirmed, rejected or unknown.
 */
#include "state/agents/agent_attachment.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "net/agents/hub_client.h"
#include "protocol/agents/hub_envelope.h"
#include "protocol/agents/reply_inject_result_data.h"
#include "state/agents/truth_store.h"

#include <QFile>
#include <QFileInfo>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Counted in code points, not UTF-16 units, so the cut cannot split a surrogate pair.
constexpr qsizetype kAttachmentNameMaxCodePoints = 90;
constexpr qint64 kAttachmentReadChunkBytes = 65536;

bool isAttachmentControl(char32_t c)
{
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

/// The file's bytes read chunk by chunk; none when the read passed `limit`, with the count
/// that refused it raised.
std::optional<QByteArray> readAttachmentBounded(
    QIODevice& in, qint64 room, AgentAttachmentPickResult& result)
{
    QByteArray bytes;
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(kAttachmentReadChunkBytes);
        if (chunk.isEmpty())
            break;
        bytes += chunk;
        // With no bytes attached yet, `room` equals the whole budget and one chunk passes both
        // limits; testing the budget first counts such a file as too large. Checking after each
        // chunk keeps the overrun in memory to one chunk.
        if (bytes.size() > kAgentAttachmentBudgetBytes) {
            ++result.tooLarge;
            return std::nullopt;
        }
        if (bytes.size() > room) {
            ++result.overBudget;
            return std::nullopt;
        }
    }
    return bytes;
}

} // namespace

Json AgentAttachmentValue::toJson() const
{
    Json out = Json::object();
    out["filename"] = json::toStd(filename);
    out["ext"] = json::toStd(ext);
    out["data"] = bytes.toBase64().toStdString();
    return out;
}

AgentAttachment agentAttachmentFromImage(const PendingImage& image)
{
    return makeAgentAttachment(image.bytes, image.fileName, image.ext, image);
}

AgentAttachment makeAgentAttachment(
    QByteArray bytes, QString filename, QString ext, std::optional<PendingImage> image)
{
    return std::make_shared<const AgentAttachmentValue>(AgentAttachmentValue {
        std::move(bytes), std::move(filename), std::move(ext), std::move(image) });
}

// Keeps the part after the last slash of either kind, without control characters: "C:\docs\a.txt"
// gives "a.txt". A name that ends in a slash or holds only blanks leaves nothing and becomes
// "attachment.bin".
QString agentAttachmentFilename(const QString& name)
{
    QString path = name;
    path.replace(u'\\', u'/');
    const QString last = path.mid(path.lastIndexOf(u'/') + 1);
    QString kept;
    kept.reserve(last.size());
    for (const char32_t c : last.toUcs4()) {
        if (!isAttachmentControl(c))
            kept.append(QString::fromUcs4(&c, 1));
    }
    kept = kept.trimmed();
    if (kept.isEmpty())
        return u"attachment.bin"_s;
    const QList<uint> points = kept.toUcs4();
    if (points.size() <= kAttachmentNameMaxCodePoints)
        return kept;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()),
        kAttachmentNameMaxCodePoints);
}

// Accepts only the listed types: "A.PNG" gives "png", while "x.tar.gz" and a name without a dot
// give "bin".
QString agentAttachmentExtension(const QString& cleanedName)
{
    static const QStringList accepted { u"png"_s, u"jpg"_s, u"jpeg"_s, u"gif"_s, u"webp"_s,
        u"bmp"_s, u"pdf"_s, u"txt"_s, u"md"_s, u"json"_s, u"csv"_s, u"log"_s };
    const qsizetype dot = cleanedName.lastIndexOf(u'.');
    const QString ext = dot < 0 ? QString() : cleanedName.mid(dot + 1).toLower();
    return accepted.contains(ext) ? ext : u"bin"_s;
}

bool isAgentImageExtension(const QString& ext)
{
    static const QStringList images { u"png"_s, u"jpg"_s, u"jpeg"_s, u"gif"_s, u"webp"_s, u"bmp"_s };
    return images.contains(ext);
}

// 1023 gives "1023 B", 1536 gives "1.5 KiB" and 5242880 gives "5.0 MiB".
QString agentAttachmentSizeLabel(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + u" B"_s;
    if (bytes < 1048576)
        return QString::number(double(bytes) / 1024.0, 'f', 1) + u" KiB"_s;
    return QString::number(double(bytes) / 1048576.0, 'f', 1) + u" MiB"_s;
}

bool supportsAgentFileAttachments(const QString& source)
{
    return source == "claude"_L1 || source == "codex"_L1 || source == "grok"_L1
        || source == "kimi"_L1;
}

std::optional<QString> agentAttachmentSourceError(
    const QString& source, const QList<AgentAttachment>& attachments)
{
    if (attachments.isEmpty())
        return std::nullopt;
    if (!supportsAgentFileAttachments(source))
        return u"当前 Agent 不支持附件，草稿已保留；请切换 Agent 或移除附件"_s;
    const bool imagesTaken = source == "claude"_L1 || source == "codex"_L1 || source == "grok"_L1;
    // "kimi" takes files but not images, so the list is searched only for that source.
    if (!imagesTaken) {
        for (const auto& a : attachments) {
            if (a->image)
                return u"当前 Agent 不支持图片，草稿已保留；请切换 Agent 或移除图片"_s;
        }
    }
    return std::nullopt;
}

Json payloadWithAgentAttachments(const Json& payload, const QList<AgentAttachment>& attachments)
{
    if (attachments.isEmpty())
        return payload;
    Json out = payload;
    Json list = Json::array();
    for (const auto& a : attachments)
        list.push_back(a->toJson());
    out["attachments"] = std::move(list);
    return out;
}

// With tooLarge 2 and unreadable 1 the text is "未加入：2 个附件超过 5 MiB；1 个附件无法读取，请重新选择"; a counter at
// zero adds no piece.
std::optional<QString> AgentAttachmentPickResult::notice() const
{
    QStringList pieces;
    if (tooLarge > 0)
        pieces << QString::number(tooLarge) + u" 个附件超过 5 MiB"_s;
    if (overBudget > 0)
        pieces << QString::number(overBudget) + u" 个附件超出单条 5 MiB 合计上限"_s;
    if (unreadable > 0)
        pieces << QString::number(unreadable) + u" 个附件无法读取，请重新选择"_s;
    if (pieces.isEmpty())
        return std::nullopt;
    return u"未加入："_s + pieces.join(u"；"_s);
}

// Each file ends as an attachment or in one counter, and a failure does not stop the files after
// it. A refused file adds nothing to `total`, so a smaller one later can still fit: with a budget
// of 5 MiB and 3 MiB existing, files of 4 and 1 MiB give one overBudget and one attachment.
Task<AgentAttachmentPickResult> readAgentFiles(QList<AgentFileHandle> files, qint64 existingBytes)
{
    AgentAttachmentPickResult result;
    qint64 total = existingBytes;
    const qint64 stamp = clock().nowMillis();
    for (const AgentFileHandle& file : files) {
        try {
            qint64 size = 0;
            // A size given by the handle serves only for an early refusal; the actual bytes are
            // measured again below, as the two may differ.
            if (file.size)
                size = *file.size;
            else {
                const QFileInfo info(file.path);
                if (!info.exists() || !info.isFile())
                    throw std::runtime_error("missing");
                size = info.size();
            }
            if (size > kAgentAttachmentBudgetBytes) {
                ++result.tooLarge;
                continue;
            }
            const qint64 room = kAgentAttachmentBudgetBytes - total;
            if (size > room) {
                ++result.overBudget;
                continue;
            }
            std::optional<QByteArray> bytes;
            if (file.bytes) {
                QByteArray held = *file.bytes;
                if (held.size() > kAgentAttachmentBudgetBytes) {
                    ++result.tooLarge;
                    continue;
                }
                if (held.size() > room) {
                    ++result.overBudget;
                    continue;
                }
                bytes = std::move(held);
            } else {
                QFile in(file.path);
                if (!in.open(QIODevice::ReadOnly))
                    throw std::runtime_error("unreadable");
                bytes = readAttachmentBounded(in, room, result);
                if (!bytes)
                    continue;
            }
            QString path = file.path;
            const QString name = agentAttachmentFilename(path.mid(path.lastIndexOf(u'\\') + 1));
            const QString ext = agentAttachmentExtension(name);
            std::optional<PendingImage> image;
            if (isAgentImageExtension(ext)) {
                // The name joins one time stamp per batch with the count of attachments accepted
                // so far, such as stamp-0.png and then stamp-1.png, so images of one batch cannot
                // collide.
                image = PendingImage { *bytes,
                    QString::number(stamp) + u'-' + QString::number(result.attachments.size())
                        + u'.' + ext,
                    ext };
            }
            // Counted before the next line moves the bytes away.
            total += bytes->size();
            result.attachments.append(makeAgentAttachment(*std::move(bytes), name, ext, std::move(image)));
        } catch (const std::exception&) {
            ++result.unreadable;
        }
    }
    co_return result;
}

QList<PendingImage> AgentAttachmentDraft::images() const
{
    QList<PendingImage> out;
    for (const auto& a : m_items) {
        if (a->image)
            out.append(*a->image);
    }
    return out;
}

qint64 AgentAttachmentDraft::totalBytes() const
{
    qint64 total = 0;
    for (const auto& a : m_items)
        total += a->bytes.size();
    return total;
}

// Judges each attachment against what the draft holds at that moment, so earlier ones in the same
// list use up room. The result carries only the counters; accepted items go into m_items.
AgentAttachmentPickResult AgentAttachmentDraft::add(const QList<AgentAttachment>& attachments)
{
    AgentAttachmentPickResult result;
    for (const auto& a : attachments) {
        if (a->bytes.size() > kAgentAttachmentBudgetBytes)
            ++result.tooLarge;
        else if (a->bytes.size() + totalBytes() <= kAgentAttachmentBudgetBytes)
            m_items.append(a);
        else
            ++result.overBudget;
    }
    return result;
}

AgentAttachment AgentAttachmentDraft::removeAt(qsizetype index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

// Compares object identity, not content, so items added while the send was running stay, even one
// with the same bytes and name.
void AgentAttachmentDraft::consume(const QList<AgentAttachment>& sent)
{
    m_items.removeIf([&](const AgentAttachment& a) {
        for (const auto& s : sent) {
            if (s.get() == a.get())
                return true;
        }
        return false;
    });
}

AgentComposerScope::AgentComposerScope(const TruthStore* store, const HubClient* client)
    : m_store(store)
    , m_client(client)
{
    if (store && store->boundNamespace())
        m_lease = std::make_unique<TruthStoreNamespaceLease>(store->namespaceLease());
}

AgentComposerScope::~AgentComposerScope() = default;

// The lease is held by unique_ptr, so a copy clones it and each scope owns its own.
AgentComposerScope::AgentComposerScope(const AgentComposerScope& other)
    : m_store(other.m_store)
    , m_client(other.m_client)
    , m_lease(other.m_lease ? std::make_unique<TruthStoreNamespaceLease>(*other.m_lease) : nullptr)
{
}

AgentComposerScope& AgentComposerScope::operator=(const AgentComposerScope& other)
{
    if (this != &other) {
        m_store = other.m_store;
        m_client = other.m_client;
        m_lease = other.m_lease ? std::make_unique<TruthStoreNamespaceLease>(*other.m_lease) : nullptr;
    }
    return *this;
}

bool AgentComposerScope::accepts(const TruthStore* store, const HubClient* client) const
{
    if (store != m_store || client != m_client || !store)
        return false;
    if (m_lease)
        return store->accepts(*m_lease);
    // No lease means the scope was captured while the store had no bound namespace. It holds only
    // while that is still so; once a namespace is bound, the scope is refused.
    return !store->boundNamespace().has_value();
}

// Unknown covers replies that cannot be tied to this command or that contradict themselves;
// Rejected needs an explicit ok=false. A reply without a session id matches only an empty
// `sessionId`.
AgentCommandOutcome agentCommandOutcome(const Envelope* envelope, const QString& deviceId,
    const QString& op, const std::optional<QString>& corrId, const QString& sessionId)
{
    using O = AgentCommandOutcome;
    if (!envelope || envelope->kind != "command_result"_L1 || envelope->deviceId != deviceId
        || envelope->sessionId.value_or(QString()) != sessionId)
        return O::Unknown;
    if (corrId && envelope->corrId != corrId)
        return O::Unknown;
    const Json& payload = envelope->payloadOrEmpty();
    if (!payload.is_object() || envelope->payloadString("op") != op)
        return O::Unknown;
    QString error;
    // An "error" that is present but no string, null included, makes the outcome Unknown.
    if (const auto it = payload.find("error"); it != payload.end()) {
        if (!it->is_string())
            return O::Unknown;
        error = json::stringText(*it);
    }
    const auto ok = envelope->payloadBool("ok");
    // True only for a present false; a missing ok falls through to Unknown below.
    if (ok == false) {
        if (error.isEmpty())
            return O::Rejected;
        const QString lower = error.toLower();
        // These markers turn a failure into Unknown instead of Rejected. The first two are matched
        // in exact case, the last two in either: "Delivery Unknown" gives Unknown, "STATE=UNKNOWN"
        // gives Rejected.
        if (error.contains("state=unknown"_L1) || error.contains("retry=none"_L1)
            || lower.contains("delivery unknown"_L1) || lower.contains("delivery-unknown"_L1))
            return O::Unknown;
        return O::Rejected;
    }
    if (!ok)
        return O::Unknown;
    if (!error.isEmpty())
        return O::Unknown;
    const auto data = payload.find("data");
    // Other operations are confirmed by ok alone, and so is a reply_inject without data; with
    // data, only the disposition "queued" confirms.
    if (op != "reply_inject"_L1 || data == payload.end())
        return O::Confirmed;
    if (!data->is_object())
        return O::Unknown;
    try {
        const auto result = ReplyInjectResultData::fromJson(*data);
        return result.disposition == "queued"_L1 ? O::Confirmed : O::Unknown;
    } catch (const std::exception&) {
        return O::Unknown;
    }
}

} // namespace pelican
