/*
 * Decodes a chat message from JSON, writes it back and derives the texts shown for it. Decoding
 * reads the restriction and the message type first, because they gate several optional parts. It
 * also notes whether some keys were present, so that encoding can write null for a part that was
 * received but not kept. Readings that need the content parsed, such as the agent text or the file
 * metadata, go through contentViews, and displayText and previewText choose among these results.
 */
#include "protocol/im/im_message.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/text.h"
#include "protocol/im/im_decode.h"
#include "protocol/im/im_json_access.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {

using namespace im;

namespace {

// A string, or none when absent or null; any other type fails the whole message.
std::optional<QString> strictText(const Json& object, const char* key)
{
    const Json* v = valueAt(object, key);
    if (!v || v->is_null())
        return std::nullopt;
    if (!v->is_string())
        throw FormatError(QStringLiteral("%1: expected a string").arg(QLatin1String(key)));
    return json::toQString(v->get_ref<const std::string&>());
}

// Implicitly shared texts that were not changed since compare by their buffer.
bool sameText(const QString& a, const QString& b)
{
    // Different buffers can still hold equal text, so a failed buffer test falls back to comparing
    // the characters.
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

bool isLineTerminator(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029);
}

// The bounds test lets callers pass an index equal to the size, as happens when the text ends in
// the middle of a marker.
bool isBlankOrTab(QStringView t, qsizetype i) { return i < t.size() && (t[i] == u' ' || t[i] == u'\t'); }

// End of a Markdown heading marker "^[ \t]{0,3}#{1,6}[ \t]+" at line start `i`; -1 when none.
qsizetype headingMarkerEnd(QStringView t, qsizetype i)
{
    qsizetype j = i;
    // Looks for a fourth blank only to notice that there are too many: up to three may precede the
    // marker. The loop over "#" below looks for a seventh in the same way.
    while (j - i < 4 && isBlankOrTab(t, j))
        ++j;
    if (j - i > 3)
        return -1;
    qsizetype k = j;
    while (k - j < 7 && k < t.size() && t[k] == u'#')
        ++k;
    // "#tag" fails for lack of a blank after the sign. "  ## Plan" passes with j = 2 and k = 4,
    // and the function returns 5, the index of "P".
    if (k == j || k - j > 6 || !isBlankOrTab(t, k))
        return -1;
    while (isBlankOrTab(t, k))
        ++k;
    return k;
}

// Trimmed, with every heading marker at a line start removed; other Markdown stays.
QString plainTextPreview(const QString& text)
{
    const QString t = unicodeTrim(text);
    QString out;
    out.reserve(t.size());
    bool lineStart = true;
    for (qsizetype i = 0; i < t.size();) {
        if (lineStart) {
            // Cleared before the jump below, so only one marker is removed per line: "# # x"
            // becomes "# x".
            lineStart = false;
            if (const qsizetype end = headingMarkerEnd(t, i); end >= 0) {
                i = end;
                continue;
            }
        }
        out.append(t[i]);
        // In "\r\n" both characters set the flag, so the line after the pair is still recognised
        // as a line start.
        lineStart = isLineTerminator(t[i]);
        ++i;
    }
    // Removing a marker can expose white space at the front: "# \nfoo" leaves "\nfoo", which needs
    // this second trim.
    return unicodeTrim(out);
}

template<typename T, typename F>
std::optional<T> orNone(F&& decode)
{
    // Turns a decoding error into none, so unreadable file content yields an empty view and the
    // exception does not reach the caller asking for a text.
    try {
        return decode();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

ImMessage::ContentViews computeViews(const ImMessage::ContentKey& key)
{
    ImMessage::ContentViews views;
    // Works from the key alone. A view that came to depend on another message field would need
    // that field in ContentKey, or a change to it would go unnoticed. For other message types all
    // views stay empty.
    if (key.msgType == u"agent"_s) {
        views.envelope = ImAgentEnvelope::decode(key.msgType, key.content);
    } else if (key.msgType == u"file"_s && key.content) {
        // One parse serves both the strict metadata and the preview facts.
        if (const auto object = orNone<Json>([&] { return decodeImFileMetaObject(*key.content); })) {
            // Each reading has its own guard, so content that fails the strict metadata can still
            // supply preview facts.
            views.fileMeta = orNone<ImFileMeta>([&] { return ImFileMeta::fromObject(*object); });
            views.facts = orNone<ImFilePresentationFacts>(
                [&] { return ImFilePresentationFacts::fromObject(*object); });
        }
    }
    return views;
}

template<typename T>
Json listJson(const std::vector<T>& items)
{
    Json out = Json::array();
    for (const auto& item : items)
        out.push_back(item.toJson());
    return out;
}

Json systemJson(const ImMessage& m)
{
    // Only the first part that is set gets written, in this order, and the rest are left out. With
    // none set the result is JSON null.
    if (m.recall)
        return m.recall->toSystemJson();
    if (m.agentProfile)
        return m.agentProfile->toSystemJson();
    if (m.agentMembership)
        return m.agentMembership->toSystemJson();
    if (m.agentStatus)
        return m.agentStatus->toSystemJson();
    return nullptr;
}

} // namespace

bool ImMessage::ContentKey::operator==(const ContentKey& other) const
{
    // Absent content and empty content are different keys.
    if (!sameText(msgType, other.msgType) || content.has_value() != other.content.has_value())
        return false;
    return !content || sameText(*content, *other.content);
}

ImMessage ImMessage::fromJson(const Json& object)
{
    ImMessage m;
    // These two decide which projections are decoded at all.
    m.restricted = flag(object, "restricted");
    m.msgType = text(object, "msg_type");

    m.roomSeq = reqInt(object, "room_seq");
    m.senderRole = text(object, "sender_role");
    m.createdAt = text(object, "created_at");
    m.msgId = optInt(object, "msg_id");
    m.roomId = strictText(object, "room_id");
    m.senderPrincipal = strictText(object, "sender_principal");
    m.content = strictText(object, "content");
    m.sensitivity = strictText(object, "sensitivity");
    m.source = strictText(object, "source");
    m.sourceTs = optInt(object, "source_ts");
    m.sourceSeq = optInt(object, "source_seq");
    m.corrId = strictText(object, "corr_id");
    m.policyVersion = text(object, "policy_version");
    m.listened = optFlag(object, "listened");
    if (const Json* mentions = valueAt(object, "mentions"))
        m.mentions = ImMention::decodeList(*mentions);

    const Json* recalledValue = valueAt(object, "recalled");
    m.hasRecalledKey = recalledValue != nullptr;
    // Needs msgId and roomSeq, which are already read above. A missing message id is passed as 0.
    if (recalledValue)
        m.recalled = ImRecallInfo::tryFromProjection(*recalledValue, m.msgId.value_or(0), m.roomSeq);

    if (!m.restricted && m.msgType == u"forward_bundle"_s) {
        if (const Json* preview = valueAt(object, "bundle_preview"))
            m.bundlePreview = ImBundlePreview::decodeList(*preview);
    }
    // Tests the received value, not m.recalled: a non-null "recalled" that could not be decoded
    // still keeps the rich body out.
    if (!m.restricted && m.msgType == u"rich"_s && (!recalledValue || recalledValue->is_null())) {
        if (const Json* body = valueAt(object, "rich_body"))
            m.richBody = ImRichBody::tryFromJson(*body);
    }

    // Noted for restricted messages too, so toJson writes null for an event that was not decoded.
    m.hasManagementEventKey = hasKey(object, "management_event");
    if (!m.restricted) {
        // A bad integer inside the event throws and fails the whole message.
        if (const Json* event = objectAt(object, "management_event"))
            m.managementEvent = ImManagementEvent::fromJson(*event);
    }
    if (const Json* reply = objectAt(object, "reply"))
        m.reply = ImReplyRef::fromJson(*reply);

    const Json* system = valueAt(object, "system");
    m.hasSystemKey = system != nullptr;
    if (system) {
        // Status and recall are read for restricted messages as well, while the profile and
        // membership changes are not.
        m.agentStatus = ImAgentPresentationStatus::tryFromSystem(*system);
        m.recall = ImRecallInfo::tryFromSystem(*system);
        if (!m.restricted) {
            m.agentProfile = ImAgentProfileChange::tryFromSystem(*system);
            m.agentMembership = ImAgentMembershipChange::tryFromSystem(*system);
        }
    }
    if (!m.restricted) {
        if (const Json* transcript = valueAt(object, "voice_transcript"))
            m.voiceTranscript = ImVoiceTranscript::tryFromProjection(*transcript);
    }
    return m;
}

Json ImMessage::toJson() const
{
    Json out = Json::object();
    out["room_seq"] = roomSeq;
    out["sender_role"] = im::toJson(senderRole);
    out["msg_type"] = im::toJson(msgType);
    out["created_at"] = im::toJson(createdAt);
    out["msg_id"] = im::toJson(msgId);
    out["room_id"] = im::toJson(roomId);
    out["sender_principal"] = im::toJson(senderPrincipal);
    out["content"] = im::toJson(content);
    out["sensitivity"] = im::toJson(sensitivity);
    out["source"] = im::toJson(source);
    out["source_ts"] = im::toJson(sourceTs);
    out["source_seq"] = im::toJson(sourceSeq);
    // Repeats the conditions used in decoding, because the fields may have been changed since. A
    // message marked as recalled after decoding no longer writes its rich body.
    if (!restricted && !recalled && msgType == u"rich"_s && richBody)
        out["rich_body"] = richBody->toJson();
    out["mentions"] = listJson(mentions);
    // An empty preview drops the key, unlike mentions, which are written even when empty.
    if (!bundlePreview.empty())
        out["bundle_preview"] = listJson(bundlePreview);
    // The key appears when it was received or when an event was set later. The "system" and
    // "recalled" keys below follow the same rule.
    if (hasManagementEventKey || managementEvent)
        out["management_event"] = managementEvent ? managementEvent->toJson() : Json(nullptr);
    out["reply"] = reply ? reply->toJson() : Json(nullptr);
    if (hasSystemKey || agentStatus || recall || agentProfile || agentMembership)
        out["system"] = systemJson(*this);
    if (hasRecalledKey || recalled)
        out["recalled"] = recalled ? recalled->toProjectionJson() : Json(nullptr);
    out["voice_transcript"] = voiceTranscript ? voiceTranscript->toJson() : Json(nullptr);
    out["listened"] = im::toJson(listened);
    out["corr_id"] = im::toJson(corrId);
    out["restricted"] = restricted;
    out["policy_version"] = im::toJson(policyVersion);
    return out;
}

std::optional<PrincipalKind> ImMessage::senderKind() const
{
    if (!senderPrincipal)
        return std::nullopt;
    return principalKindOf(*senderPrincipal);
}

std::shared_ptr<const ImMessage::ContentViews> ImMessage::contentViews() const
{
    // The key is built from the current fields on each call, so a change to msgType or content
    // asks for different views.
    return m_views.get(ContentKey { msgType, content }, &computeViews);
}

std::optional<QString> ImMessage::decodedAgentText() const
{
    // The local pointer keeps the views alive while the text is copied out.
    const auto views = contentViews();
    return views->envelope ? std::optional(views->envelope->text) : std::nullopt;
}

std::optional<ReportRoomRefV1> ImMessage::reportRef() const
{
    const auto views = contentViews();
    // None can mean either that there is no envelope or that the envelope has no report reference.
    return views->envelope ? views->envelope->reportRef : std::nullopt;
}

std::optional<ImSystemNotice> ImMessage::systemNotice() const
{
    const auto views = contentViews();
    return views->envelope ? views->envelope->notice : std::nullopt;
}

std::optional<ImFileMeta> ImMessage::fileMeta() const { return contentViews()->fileMeta; }

std::optional<ImFilePresentationFacts> ImMessage::filePresentationFacts() const
{
    return contentViews()->facts;
}

QString ImMessage::displayText() const
{
    if (msgType == u"rich"_s) {
        if (restricted || recalled)
            return QString();
        // Without a decoded body the text is derived from the raw content.
        return richBody ? richBody->fallbackText() : imRichFallbackText(content);
    }
    if (!content)
        return QString();
    if (msgType == u"agent"_s) {
        const auto views = contentViews();
        // Agent content that does not decode is shown as it was received.
        return views->envelope ? views->envelope->text : *content;
    }
    return *content;
}

QString ImMessage::previewText() const
{
    // Must stay first, so that none of the branches below can put restricted content into the
    // preview.
    if (restricted)
        return u"[内容不可见]"_s;
    if (msgType == u"file"_s) {
        // A recalled file skips its facts and so gets the same text as one whose facts cannot be
        // read.
        const auto facts = recalled ? std::nullopt : filePresentationFacts();
        return facts ? imMediaCompactSummary(facts->kind, facts->name) : u"[不支持的消息]"_s;
    }
    if (msgType == u"forward_bundle"_s)
        return imForwardBundlePreviewText(content);
    const QString display = displayText();
    // This branch and the next two exclude each other: a link needs a "text" message without
    // mentions, a notice needs an agent envelope, and a command needs a "text" message that
    // mentions an agent.
    if (projectImLink(!mentions.empty(), msgType, recalled.has_value(), restricted, display))
        return u"分享链接"_s;
    {
        const auto views = contentViews();
        if (views->envelope && views->envelope->notice)
            return views->envelope->notice->displayTitle();
    }
    if (const auto command = agentCommand())
        return command->previewText();
    return plainTextPreview(display);
}

std::optional<ImLinkPresentation> ImMessage::linkPresentation() const
{
    return projectImLink(!mentions.empty(), msgType, recalled.has_value(), restricted, displayText());
}

std::optional<ImAgentCommand> ImMessage::agentCommand() const
{
    if (restricted || msgType != u"text"_s || senderRoleKind() == RoleKind::Agent)
        return std::nullopt;
    // At least one agent must be mentioned; mentions of people alone do not make a command. With
    // an empty list none_of is true, so that case ends here too.
    if (std::none_of(mentions.begin(), mentions.end(), [](const ImMention& m) { return m.isAgent(); }))
        return std::nullopt;
    // Absent content is parsed as the empty text, which leaves the verdict to the parser.
    return ImAgentCommand::parse(content.value_or(QString()));
}

} // namespace pelican
