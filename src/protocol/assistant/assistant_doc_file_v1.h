#pragma once

#include "core/errors.h"
#include "core/json.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace pelican {

/// A breach of the reply-document format; message and code are one text: "invalid:<key or
/// rule>", "unknown_key:<key>" or "missing:<key>".
class AssistantDocFormatException : public FormatError {
public:
    explicit AssistantDocFormatException(QString code);
    const QString& code() const { return message(); }
};

/// Why an entry of a document list was dropped.
enum class AssistantDocFileDecodeFailure { InvalidList, InvalidFile, TooMany };

/// "invalidList", "invalidFile", "tooMany".
QString assistantDocFileDecodeFailureName(AssistantDocFileDecodeFailure failure);

/// One document of an assistant answer, strictly validated; at most three a message.
/// {"schema_version":1,"storage":"doc","doc_id":"d1","name":"周报.xlsx",
///  "mime":"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet","size":2048,
///  "sha256":"<64 lower-case hex>","url":"https://docs.example/d1"}
class AssistantDocFileV1 {
public:
    static constexpr int kMaxPerMessage = 3;
    static constexpr qint64 kMaxSize = 10000000;

    /// Validates id, name, MIME type, size, digest and address in this order; throws
    /// `AssistantDocFormatException`.
    AssistantDocFileV1(QString docId, QString name, QString mime, qint64 size, QString sha256,
        QString url);

    const QString& docId() const { return m_docId; }
    const QString& name() const { return m_name; }
    const QString& mime() const { return m_mime; }
    qint64 size() const { return m_size; }
    const QString& sha256() const { return m_sha256; }
    /// The trusted https address as written.
    const QString& url() const { return m_url; }

    /// The strict reader of one object; throws `AssistantDocFormatException`.
    static AssistantDocFileV1 fromJson(const Json& object);
    /// At most three descriptors of `value` in order; never fails on bad entries (each is
    /// reported to `onFailure`, index -1 for a value that is no list; null is an empty list).
    /// Failures other than format errors propagate.
    static QList<AssistantDocFileV1> decodeList(const Json& value,
        const std::function<void(int, AssistantDocFileDecodeFailure)>& onFailure = {});
    Json toJson() const;

    friend bool operator==(const AssistantDocFileV1&, const AssistantDocFileV1&) = default;

private:
    QString m_docId;
    QString m_name;
    QString m_mime;
    qint64 m_size;
    QString m_sha256;
    QString m_url;
};

size_t qHash(const AssistantDocFileV1& file, size_t seed = 0);

/// Throws "invalid:name" unless `name` is a safe file name on every platform we write to.
void validateAssistantDocFileName(const QString& name);
/// The host, lower-cased, equals a document domain of the build or ends with "." and one.
bool isTrustedAssistantDocHost(const QString& host);
/// The address when it is https, has a trusted host and neither user information nor a
/// fragment; none otherwise.
std::optional<QUrl> parseTrustedAssistantDocUrl(const QString& text);

} // namespace pelican
