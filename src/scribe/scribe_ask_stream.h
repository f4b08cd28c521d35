#pragma once

#include "core/json.h"
#include "core/life_guard.h"
#include "core/task.h"
#include "scribe/scribe_cancel_signal.h"

#include <QString>

#include <memory>
#include <optional>

namespace pelican {

class ScribeClient;
struct ScribeAskState;

/// The events of one "qa/ask" question, read one at a time: maps with a "type" of "text",
/// "done" or "error" (the last two end the stream). Nothing is sent until the first `next()`.
/// Cancelling, the cancel signal or destroying the stream ends it without an error and aborts
/// the request. One reader at a time. UI thread only.
class ScribeAskStream {
public:
    ScribeAskStream(ScribeClient* client, LifeToken clientLife, qint64 recordId, QString question,
        bool deepThink, ScribeCancelSignal cancel);
    ~ScribeAskStream();
    ScribeAskStream(const ScribeAskStream&) = delete;
    ScribeAskStream& operator=(const ScribeAskStream&) = delete;

    /// The next event; none once the stream ended without an error. The stream's failure is
    /// thrown once, in place of the event that would have followed: a `ScribeException`
    /// ("回答中断，请重试", "回答内容过长", "问答服务响应格式错误", a session message), or a
    /// time-out, connection or decoding failure as it came.
    Task<std::optional<Json>> next();
    /// Ends the stream without an error.
    void cancel();
    bool isFinished() const;

private:
    std::shared_ptr<ScribeAskState> m_state;
};

} // namespace pelican
