#pragma once

#include "core/task.h"
#include "protocol/im/im_voice_transcript.h"

namespace pelican {

/// Transcripts and the listened mark of voice messages.
class ImVoiceMessageApi {
public:
    virtual ~ImVoiceMessageApi();
    virtual Task<ImVoiceTranscript> voiceTranscript(qint64 messageId) = 0;
    /// True when the server recorded the listen.
    virtual Task<bool> markVoiceListened(qint64 messageId) = 0;
};

} // namespace pelican
