#pragma once

#include "core/task.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class HttpClient;
struct HubConfig;

/// What the speech service made of one recording.
struct AsrResult {
    /// The recognised text, trimmed; empty unless `ok`.
    QString text;
    /// Text was recognised.
    bool ok = false;
    /// The service answered but recognised nothing.
    bool empty = false;
    /// The user-facing failure text, when there is one.
    std::optional<QString> message;

    /// Recognised text (trimmed here).
    static AsrResult success(const QString& text);
    static AsrResult failure(QString message);
    /// The service heard nothing it could write down.
    static AsrResult nothingRecognised();

    bool operator==(const AsrResult&) const = default;
};

/// Speech to text over the maker's speech service: one multipart WAV POST per recording to
/// "<base>/api/v1/create-meeting/transcribe", authorised by the "X-Mock-Token" header. The
/// token is a credential: it is sent, never logged. UI thread only.
class AsrClient {
public:
    using HttpClientFactory = std::function<std::unique_ptr<HttpClient>()>;

    /// Added to the recording's whole seconds for each phase of the request.
    static constexpr qint64 kTimeoutSlackMs = 20000;
    static constexpr qint64 kMaxTimeoutMs = 90000;
    /// Opening the connection alone.
    static constexpr qint64 kSocketConnectTimeoutMs = 10000;
    /// Longest answer read; a transcript of a minute of speech is a few kilobytes.
    static constexpr qint64 kMaxAnswerBytes = 1 << 20;

    /// `baseUrl` and `token` come from the hub configuration; either empty means the service is
    /// not configured. `httpFactory` makes the client of each call (a plain one by default).
    AsrClient(QString baseUrl, QString token, HttpClientFactory httpFactory = {});
    ~AsrClient();

    /// On the speech base and token of the hub configuration (`asrBaseUrl`, `asrToken`).
    static std::shared_ptr<AsrClient> forHub(const HubConfig& config, HttpClientFactory httpFactory = {});

    /// Transcribes the WAV file at `path`; `audioLenMs` (none when unknown) sets the time limit.
    /// Never throws: every failure is an `AsrResult` with its notice text. The call does not
    /// touch this client after it has started, so the client may go away meanwhile.
    Task<AsrResult> transcribe(QString path, std::optional<qint64> audioLenMs) const;

    /// The limit of each phase: the whole seconds of the recording plus 20 s, at most 90 s.
    static qint64 timeoutMsFor(std::optional<qint64> audioLenMs);
    /// The multipart body: "audio_format" "wav", "sample_rate" "16000", then the file part
    /// "file" named "voice.wav" of type "audio/wav", lines ending in CR LF.
    static QByteArray requestBody(const QByteArray& wav, const QByteArray& boundary);
    /// "----compassVoice" followed by `epochMicros`.
    static QByteArray boundaryAt(qint64 epochMicros);

private:
    QString m_baseUrl;
    QString m_token;
    HttpClientFactory m_httpFactory;
};

} // namespace pelican
