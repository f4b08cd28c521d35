/*
 * Turns the JSON of the Beacon hub into the assistant's own types, and hub errors into assistant
 * failures. Live answers and history rows share one path for their extras: artifacts, files and
 * report reference are decoded first, then the conflicts between them are resolved, and only then
 * is it judged whether anything is left to show. Unusable rows come back as none, so a caller can
 * skip them. Many fields are looked up under both a snake_case and a camelCase key.
 */
#include "net/assistant/hub_beacon_wire.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/text.h"
#include "core/time_format.h"
#include "log/log.h"
#include "net/assistant/assistant_wire_readers.h"
#include "net/beacon/beacon_hub_client_exception.h"

#include <QRegularExpression>

#include <initializer_list>
#include <string_view>

using namespace Qt::Literals::StringLiterals;

namespace pelican::beacon {

namespace {

constexpr qsizetype kBeaconTitleLimit = 24;
constexpr qsizetype kBeaconTurnIdLength = 40;

/// The value of the first key present (missing and null count as absent); null when none is.
const Json& firstPresent(const Json& object, std::initializer_list<std::string_view> keys)
{
    // The order of the keys is their precedence: a key that is present wins even when its value
    // has the wrong type, and later spellings are then not looked at.
    for (std::string_view key : keys) {
        const Json& value = json::fieldOrNull(object, key);
        if (!value.is_null())
            return value;
    }
    // Static because a reference is returned: a local null would be gone by the time a caller such
    // as beaconReportRef uses the address it kept.
    static const Json absent;
    return absent;
}

struct BeaconExtras {
    QList<ArtifactDescriptorV1> artifacts;
    QList<AssistantDocFileV1> assistantFiles;
    std::optional<ReportRefV1> reportRef;

    bool isEmpty() const { return artifacts.isEmpty() && assistantFiles.isEmpty() && !reportRef; }
};

// Looks for the reference on the map itself and, only when it is absent there, inside a metadata
// object. A malformed reference on the map is logged and gives none; the metadata is not tried as
// a second chance.
std::optional<ReportRefV1> beaconReportRef(const Json& map)
{
    const Json* found = &firstPresent(map, { "report_ref", "reportRef" });
    if (found->is_null()) {
        const Json& metadata = firstPresent(map, { "metadata", "metadata_json", "metadataJson" });
        if (metadata.is_object())
            found = &firstPresent(metadata, { "report_ref", "reportRef" });
    }
    if (found->is_null())
        return std::nullopt;
    std::optional<ReportRefV1> parsed = ReportRefV1::tryParse(*found);
    if (!parsed)
        Log::w(u"assistant-report"_s, u"dropped invalid report_ref reason=malformed"_s);
    return parsed;
}

/// The extras of `source` after their conflicts: documents replace artifacts, and a report
/// reference beside either keeps nothing at all.
BeaconExtras beaconExtras(const Json& source)
{
    BeaconExtras extras;
    extras.artifacts
        = decodeProviderArtifacts(json::fieldOrNull(source, "artifacts"), u"Beacon artifact"_s);
    extras.assistantFiles = AssistantDocFileV1::decodeList(
        firstPresent(source, { "assistant_files", "assistantFiles" }),
        [](int index, AssistantDocFileDecodeFailure failure) {
            Log::w(u"assistant-doc-file"_s,
                u"dropped invalid Beacon doc file at index "_s + QString::number(index) + u" ("_s
                    + assistantDocFileDecodeFailureName(failure) + u')');
        });
    extras.reportRef = beaconReportRef(source);
    // Conflicts are judged on what was decoded, not on what was sent: a malformed report reference
    // counts as absent, so it does not cost the message its files or artifacts. With 2 artifacts,
    // 1 file and no valid reference, the file alone stays.
    if (!extras.reportRef) {
        if (!extras.assistantFiles.isEmpty())
            extras.artifacts.clear();
    } else if (!extras.artifacts.isEmpty() || !extras.assistantFiles.isEmpty()) {
        Log::w(u"assistant-report"_s,
            u"dropped message extras reason=report_ref_conflict artifacts="_s
                + QString::number(extras.artifacts.size()) + u" files="_s
                + QString::number(extras.assistantFiles.size()));
        extras = {};
    }
    return extras;
}

QString trimmedText(const Json& value)
{
    return value.is_string() ? unicodeTrim(json::stringText(value)) : QString();
}

// Unlike wireString this does not trim, so ids, MIME types and URLs keep their exact text and a
// single blank counts as a value.
std::optional<QString> nonEmptyText(const Json& value)
{
    if (!value.is_string())
        return std::nullopt;
    QString text = json::stringText(value);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// An entry that is no object, has another kind or lacks a document id is skipped without a log
// line, and the rest keep their order. A missing MIME type does not drop the image.
QList<AssistantMessageImage> beaconWireImages(const Json& attachments)
{
    QList<AssistantMessageImage> images;
    if (!attachments.is_array())
        return images;
    for (const Json& entry : attachments) {
        if (!entry.is_object() || json::fieldOrNull(entry, "kind") != "image")
            continue;
        const std::optional<QString> docId = nonEmptyText(firstPresent(entry, { "doc_id", "docId" }));
        if (!docId)
            continue;
        AssistantMessageImage image;
        image.docId = *docId;
        image.mimeType = nonEmptyText(firstPresent(entry, { "mime_type", "mimeType" }));
        images.append(std::move(image));
    }
    return images;
}

// A file needs both an id and a name that is not blank. The name is tested for blankness but
// stored untrimmed; URL, MIME type and size may be missing, and a size below 1 is left unset.
QList<AssistantMessageFile> beaconWireFiles(const Json& attachments)
{
    QList<AssistantMessageFile> files;
    if (!attachments.is_array())
        return files;
    for (const Json& entry : attachments) {
        if (!entry.is_object() || json::fieldOrNull(entry, "kind") != "file")
            continue;
        const std::optional<QString> vodId
            = nonEmptyText(firstPresent(entry, { "vod_file_id", "vodFileId" }));
        const Json& name = firstPresent(entry, { "name", "file_name", "fileName" });
        if (!vodId || !name.is_string() || isUnicodeBlank(json::stringText(name)))
            continue;
        AssistantMessageFile file;
        file.vodFileId = vodId;
        file.url = nonEmptyText(json::fieldOrNull(entry, "url"));
        file.name = json::stringText(name);
        file.mime = nonEmptyText(firstPresent(entry, { "mime_type", "mimeType" }));
        const std::optional<qint64> size
            = json::integerLiteral(firstPresent(entry, { "size_bytes", "sizeBytes" }));
        if (size && *size >= 1)
            file.sizeBytes = size;
        files.append(std::move(file));
    }
    return files;
}

} // namespace

QString sourceLabel() { return u"Personal Beacon"_s; }

// The cut applies to the id alone, before the prefix is added: "a:b" gives "turn_compass_a_b", and
// the longest result has 13 + 40 = 53 characters.
QString turnIdFor(const QString& clientMessageId)
{
    QString id = clientMessageId;
    id.replace(u':', u'_');
    return u"turn_compass_"_s + id.left(kBeaconTurnIdLength);
}

std::optional<QString> boundedTitle(const QString& text)
{
    static const QRegularExpression blanks(u"\\s+"_s, QRegularExpression::UseUnicodePropertiesOption);
    QString collapsed = unicodeTrim(QString(text).replace(blanks, u" "_s));
    if (collapsed.isEmpty())
        return std::nullopt;
    if (codePointCount(collapsed) <= kBeaconTitleLimit)
        return collapsed;
    QString cut;
    qsizetype points = 0;
    // Counts code points, not UTF-16 units: a surrogate pair is copied whole and counts once, so
    // the cut cannot split it. 24 points were returned unchanged above; 25 become 23 plus the
    // ellipsis, which makes 24 again.
    for (qsizetype i = 0; i < collapsed.size() && points < kBeaconTitleLimit - 1; ++i, ++points) {
        cut.append(collapsed.at(i));
        if (collapsed.at(i).isHighSurrogate() && i + 1 < collapsed.size())
            cut.append(collapsed.at(++i));
    }
    return cut + u"…"_s;
}

std::optional<ReplyPayload> messageReply(const Json* data)
{
    if (!data || !data->is_object())
        return std::nullopt;
    const Json& message = json::fieldOrNull(*data, "message");
    // A "message" that is a string or an object wins over "content" on the data, even when its
    // text is empty. Extras come from the object when there is one and otherwise from the data, so
    // {"message": "hi", "artifacts": [...]} yields the text and the outer artifacts.
    QString text;
    if (message.is_string())
        text = unicodeTrim(json::stringText(message));
    else if (message.is_object())
        text = trimmedText(firstPresent(message, { "content", "text" }));
    else
        text = trimmedText(json::fieldOrNull(*data, "content"));
    BeaconExtras extras = beaconExtras(message.is_object() ? message : *data);
    if (text.isEmpty() && extras.isEmpty())
        return std::nullopt;
    return ReplyPayload { std::move(text), std::move(extras.artifacts),
        std::move(extras.assistantFiles), std::move(extras.reportRef) };
}

std::optional<QString> wireString(const Json& value)
{
    if (!value.is_string())
        return std::nullopt;
    QString text = unicodeTrim(json::stringText(value));
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<qint64> wireDate(const Json& value)
{
    if (!value.is_string())
        return std::nullopt;
    return parseIsoMicros(json::stringText(value));
}

std::optional<AssistantConversation> conversationFromWire(const Json& row)
{
    const std::optional<QString> id = wireString(json::fieldOrNull(row, "conversationId"));
    const std::optional<qint64> updatedAt = wireDate(firstPresent(row, { "updatedAt", "lastOccurredAt" }));
    std::optional<qint64> createdAt = wireDate(json::fieldOrNull(row, "createdAt"));
    if (!createdAt)
        createdAt = updatedAt;
    const Json& countValue = json::fieldOrNull(row, "messageCount");
    std::optional<qint64> count;
    // A missing count leaves the optional empty and the row gives none below, whereas a count of
    // the wrong type throws. This comes before the id and times are checked, so it throws for an
    // otherwise unusable row too.
    if (!countValue.is_null()) {
        count = json::truncatedInteger(countValue);
        if (!count)
            throw FormatError(u"messageCount: expected number"_s);
    }
    std::optional<qint64> revision
        = json::integerLiteral(firstPresent(row, { "history_revision", "historyRevision" }));
    if (revision && *revision < 1)
        revision.reset();
    if (!id || !updatedAt || !createdAt || !count)
        return std::nullopt;
    const std::optional<QString> title = boundedTitle(trimmedText(json::fieldOrNull(row, "title")));
    return AssistantConversation::make(*id, title ? *title : u"新对话"_s, *createdAt, *updatedAt, {},
        { .messageCount = std::max<qint64>(0, *count), .messagesLoaded = false,
            .historyRevision = revision });
}

std::optional<AssistantMessage> messageFromWire(const Json& row, const QString& conversationId)
{
    const Json& idValue = json::fieldOrNull(row, "id");
    // The id may be a text or a number: "42" and 42 both end up as "beacon-42" in the message. Any
    // value that yields neither leaves it empty, and the row is dropped below.
    QString id;
    if (idValue.is_string())
        id = unicodeTrim(json::stringText(idValue));
    else if (const std::optional<qint64> number = json::truncatedInteger(idValue))
        id = QString::number(*number);
    const QString content = trimmedText(json::fieldOrNull(row, "content"));
    BeaconExtras extras = beaconExtras(row);
    const Json& attachments = json::fieldOrNull(row, "attachments");
    QList<AssistantMessageImage> images = beaconWireImages(attachments);
    QList<AssistantMessageFile> files = beaconWireFiles(attachments);
    const std::optional<qint64> at = wireDate(firstPresent(row, { "occurredAt", "sourceCreatedAt" }));
    const std::optional<QString> direction = wireString(json::fieldOrNull(row, "direction"));
    // Attachments or extras alone make a row worth keeping. The test sees the extras after their
    // conflicts, so a row with just a report reference and an artifact loses both and gives none.
    if (id.isEmpty() || !at || !direction
        || (content.isEmpty() && extras.isEmpty() && images.isEmpty() && files.isEmpty()))
        return std::nullopt;

    AssistantMessage message;
    message.id = u"beacon-"_s + id;
    message.conversationId = conversationId;
    // Only the exact text "inbound" stands for the user; any other direction is taken as an
    // answer.
    message.role = *direction == u"inbound"_s ? AssistantMessageRole::User
                                              : AssistantMessageRole::Assistant;
    message.markdown = content;
    message.status = AssistantMessageStatus::Completed;
    message.createdAt = *at;
    message.requestId = wireString(firstPresent(row, { "clientMessageId", "turnId" }));
    if (message.role == AssistantMessageRole::Assistant)
        message.replyMeta = AssistantReplyMeta { AssistantResultState::Success, false, *at, { sourceLabel() } };
    message.artifacts = std::move(extras.artifacts);
    message.assistantFiles = std::move(extras.assistantFiles);
    message.reportRef = std::move(extras.reportRef);
    message.images = std::move(images);
    message.files = std::move(files);
    return message;
}

AssistantException assistantFailure(std::exception_ptr error)
{
    try {
        // Rethrowing lets the handlers pick by type. The pointer must hold an exception, since
        // rethrowing a null one is undefined behaviour.
        std::rethrow_exception(error);
    } catch (const AssistantException& e) {
        return e;
    } catch (const BeaconHubClientException& e) {
        switch (e.failure()) {
        case BeaconHubClientFailure::Timeout:
            return AssistantException(AssistantErrorKind::Timeout, true);
        case BeaconHubClientFailure::Closed:
            return AssistantException(AssistantErrorKind::Unavailable, false);
        case BeaconHubClientFailure::AuthRejected:
        case BeaconHubClientFailure::BadResponse:
        case BeaconHubClientFailure::Unavailable:
            break;
        }
        return AssistantException(AssistantErrorKind::Unavailable, true);
    } catch (...) {
        return AssistantException(AssistantErrorKind::Unknown, true);
    }
}

} // namespace pelican::beacon
