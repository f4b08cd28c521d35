#pragma once

#include "core/life_guard.h"
#include "core/task.h"
#include "scribe/scribe_meeting_form.h"

#include <QObject>

#include <optional>

namespace pelican {

class ScribeClient;

/// The booking form without its widgets: the state read from the record, saving through the
/// gateway and composing through the AI service. Saving and composing exclude each other.
/// UI thread only.
class ScribeMeetingFormModel : public QObject {
    Q_OBJECT
public:
    static inline const QString kSaveFailed = QStringLiteral("保存失败，请重试");
    static inline const QString kComposeFailed = QStringLiteral("理解未完成，表单已保留，请重试");

    /// `record` is the meeting's detail when editing, none when booking.
    ScribeMeetingFormModel(ScribeClient& client, std::optional<ScribeMeetingRecord> record, QObject* parent = nullptr);

    ScribeClient& client() const { return m_client; }
    bool isEditing() const { return m_editing; }
    std::optional<qint64> recordId() const { return m_recordId; }
    const ScribeMeetingFormState& state() const { return m_state; }
    bool isComposing() const { return m_composing; }
    bool isBusy() const { return m_saving || m_composing; }
    const std::optional<QString>& error() const { return m_error; }
    const QString& reply() const { return m_reply; }

    void setTitle(const QString& text);
    void setLocation(const QString& text);
    void setTimes(const QDateTime& start, const QDateTime& end);
    void setParticipants(const QList<ScribeParticipant>& people);
    void removeParticipant(qint64 staffId);
    void setAutoSend(bool on);

    /// Validates and sends "create" or "update"; `finished` carries the meeting's id.
    Task<> save();
    /// Sends one sentence to "compose" and fills the form from the answer.
    Task<> compose(QString text);

Q_SIGNALS:
    void changed();
    /// The fields were refilled from a compose answer (inputs take the new texts).
    void refilled();
    /// A reply arrived: the form scrolls to show it.
    void replied();
    /// The meeting was saved (by the form or by the service).
    void finished(qint64 meetingId);

private:
    ScribeClient& m_client;
    bool m_editing = false;
    std::optional<qint64> m_recordId;
    ScribeMeetingFormState m_state;
    bool m_saving = false;
    bool m_composing = false;
    std::optional<QString> m_error;
    QString m_reply;
    LifeGuard m_life;
};

} // namespace pelican
