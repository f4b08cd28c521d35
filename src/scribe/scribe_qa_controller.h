#pragma once

#include "core/life_guard.h"
#include "core/task.h"
#include "scribe/scribe_cancel_signal.h"
#include "scribe/scribe_qa.h"

#include <QObject>

#include <optional>

namespace pelican {

class ScribeClient;

/// The conversation of one meeting's question page: the history, one answer streamed at a time
/// into the last entry, the error row and the question being typed. Its cancel signal is
/// completed once, at the end of the send or on destruction. UI thread only.
class ScribeQaController : public QObject {
    Q_OBJECT
public:
    static inline const QString kStreamBroken = QStringLiteral("回答中断，可重新发送");

    ScribeQaController(ScribeClient& client, qint64 recordId, QObject* parent = nullptr);
    ~ScribeQaController() override;

    const QList<ScribeQaEntry>& entries() const { return m_entries; }
    bool isLoading() const { return m_loading; }
    bool isSending() const { return m_sending; }
    bool deepThink() const { return m_deepThink; }
    void setDeepThink(bool on);
    const std::optional<QString>& error() const { return m_error; }
    const QString& input() const { return m_input; }
    void setInput(const QString& text);

    /// The send control's test (the keyboard action ignores loading).
    bool canSend() const;
    /// The entry whose answer is being received now.
    bool isAnswering(qsizetype index) const;
    /// An answer with visible text that is not being received.
    bool canCopy(qsizetype index) const;
    QString copyText(qsizetype index) const;

    /// Loads the conversation ("qa/history").
    Task<> loadHistory();
    /// Asks the trimmed input; nothing while sending or for an empty question.
    Task<> send();

Q_SIGNALS:
    /// Any state change (each stream event included): views redraw at most once per frame.
    void changed();
    /// The input was replaced by the controller (cleared on send, put back on failure).
    void inputReplaced(const QString& text);
    /// New entries at the end: the list scrolls down.
    void scrollToEnd();

private:
    void replaceInput(const QString& text);

    ScribeClient& m_client;
    qint64 m_recordId;
    QList<ScribeQaEntry> m_entries;
    quint64 m_entriesGeneration = 0;
    bool m_loading = true;
    bool m_sending = false;
    bool m_deepThink = false;
    std::optional<QString> m_error;
    QString m_input;
    ScribeCancelSignal m_cancel;
    LifeGuard m_life;
};

} // namespace pelican
