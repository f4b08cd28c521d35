#pragma once

#include "core/errors.h"
#include "core/json.h"
#include "core/task.h"
#include "protocol/im_reaction.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace pelican {

/// Why an IM call failed.
enum class ImErrorKind {
    SessionInvalid,
    AuthUnavailable,
    NotMember,
    CapabilityDenied,
    RateLimited,
    NotFound,
    Conflict,
    RequestPayloadConflict,
    StaleState,
    StaleTerminalReceipt,
    RoomDisbanded,
    InvalidReadCursor,
    MessageNotRecallable,
    RoomUnavailable,
    DependencyUnavailable,
    BadRequest,
    Server,
    Network,
    Unknown,
};

/// "ImErrorKind.sessionInvalid" and so on.
QString toString(ImErrorKind kind);

/// One source message a forward refused. {"source_msg_id":12,"reason_code":"recalled"}
struct ImForwardInvalidItem {
    qint64 sourceMsgId = 0;
    QString reasonCode;

    /// Fails with `FormatError` when "source_msg_id" is present and not a number.
    static ImForwardInvalidItem fromJson(const Json& json);
    /// One item per object element of an array; any other value gives none.
    static std::vector<ImForwardInvalidItem> decodeList(const Json& json);
    Json toJson() const;
    bool operator==(const ImForwardInvalidItem&) const = default;
};

/// A failed IM call. Never carries a token or a request body.
class ImApiException : public DomainException {
public:
    ImApiException(ImErrorKind kind, std::optional<int> status = std::nullopt,
        std::optional<QString> error = std::nullopt, std::optional<QString> code = std::nullopt,
        std::shared_ptr<const Json> details = nullptr, std::optional<qint64> retryAfterSeconds = std::nullopt,
        std::vector<ImForwardInvalidItem> invalidItems = {});

    ImErrorKind kind() const { return m_kind; }
    std::optional<int> status() const { return m_status; }
    const std::optional<QString>& error() const { return m_error; }
    const std::optional<QString>& code() const { return m_code; }
    /// The error body's "details" object, or null.
    const Json* details() const { return m_details.get(); }
    std::optional<qint64> retryAfterSeconds() const { return m_retryAfterSeconds; }
    const std::vector<ImForwardInvalidItem>& invalidItems() const { return m_invalidItems; }
    /// Auth-unavailable, dependency-unavailable, network, rate-limited and server failures.
    bool isRetriable() const;
    QString toString() const override;

    /// The kind of a failed answer from its status and the server's machine code.
    static ImErrorKind kindFor(int status, const std::optional<QString>& serverCode);

private:
    ImErrorKind m_kind;
    std::optional<int> m_status;
    std::optional<QString> m_error;
    std::optional<QString> m_code;
    std::shared_ptr<const Json> m_details;
    std::optional<qint64> m_retryAfterSeconds;
    std::vector<ImForwardInvalidItem> m_invalidItems;
};

/// The reaction operations of the IM server.
class ImReactionApi {
public:
    virtual ~ImReactionApi();
    /// One snapshot per requested id, in the requested order.
    virtual Task<std::vector<ImReactionSnapshot>> listReactions(QString roomId, std::vector<qint64> msgIds) = 0;
    virtual Task<ImReactionSnapshot> setReaction(QString roomId, qint64 msgId, QString kind, QString content,
        std::optional<QString> color, bool present, std::optional<qint64> expectedMembershipEpoch) = 0;
};

} // namespace pelican
