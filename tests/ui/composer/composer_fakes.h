/*
 * Stands in for the recorder and the dictation behind the composer, holding the slow steps open
 * until a test answers them. Starting a recording or stopping a dictation puts a completer in an
 * optional member and suspends on its future. The matching answer call takes the completer out and
 * completes it, after which the coroutine settles the phase and returns. Counters and the public
 * phase let a test check or drive the state directly.
 */
#pragma once

#include "core/clock.h"
#include "core/completer.h"
#include "core/json_object.h"
#include "net/im/im_sticker_api.h"
#include "protocol/im/im_api_exception.h"
#include "state/sticker/empty_sticker_cloud.h"
#include "state/voice/composer_voice.h"

#include <optional>

namespace pelican::test {

/// A voice message recorder whose start waits for the test.
class FakeVoiceMessages final : public ComposerVoiceMessages {
public:
    VoiceMessagePhase phaseValue = VoiceMessagePhase::Idle;
    std::optional<qint64> started;
    std::optional<Completer<bool>> startGate;
    bool pending = false;
    // Set by a cancel that arrives before the start is answered. The start then reports false even
    // if the test answers true, and the phase stays Idle.
    bool cancelledWhilePending = false;
    int starts = 0;
    int stops = 0;
    int cancels = 0;
    std::optional<VoiceMessageRecording> stopAnswer = VoiceMessageRecording { QStringLiteral("/tmp/voice-1.m4a"), 2000000 };

    VoiceMessagePhase phase() const override { return phaseValue; }
    std::optional<qint64> startedAtMicros() const override { return started; }
    Task<bool> start() override
    {
        ++starts;
        pending = true;
        cancelledWhilePending = false;
        startGate.emplace();
        auto gate = startGate->future();
        bool began = co_await gate;
        pending = false;
        if (cancelledWhilePending)
            began = false;
        if (began) {
            phaseValue = VoiceMessagePhase::Recording;
            started = clock().nowMicros();
            Q_EMIT phaseChanged();
        }
        co_return began;
    }
    /// Lets the pending start answer.
    void answerStart(bool began)
    {
        if (startGate) {
            // Moves the gate out and empties the slot before completing it, so a new start set off
            // by the completion can store its own gate without the reset wiping it.
            auto gate = std::move(*startGate);
            startGate.reset();
            gate.complete(began);
        }
    }
    Task<std::optional<VoiceMessageRecording>> stop() override
    {
        ++stops;
        // A stop outside a recording, for example after setIdle has ended it, gives nullopt and
        // leaves stopAnswer unused.
        if (phaseValue != VoiceMessagePhase::Recording)
            co_return std::nullopt;
        setIdle();
        co_return stopAnswer;
    }
    void cancel() override
    {
        ++cancels;
        // The waiting start is only marked, not completed, so the test still has to call
        // answerStart after cancelling.
        if (pending)
            cancelledWhilePending = true;
        else if (phaseValue == VoiceMessagePhase::Recording)
            setIdle();
    }
    /// The automatic stop at the time limit.
    void setIdle()
    {
        phaseValue = VoiceMessagePhase::Idle;
        started.reset();
        Q_EMIT phaseChanged();
    }
};

/// A dictation whose transcription waits for the test.
class FakeVoiceInput final : public ComposerVoiceInput {
public:
    VoicePhase phaseValue = VoicePhase::Idle;
    std::optional<Completer<std::optional<QString>>> transcript;
    int starts = 0;
    int cancels = 0;

    VoicePhase phase() const override { return phaseValue; }
    bool start() override
    {
        ++starts;
        setPhase(VoicePhase::Recording);
        return true;
    }
    Task<std::optional<QString>> stopAndTranscribe() override
    {
        setPhase(VoicePhase::Transcribing);
        transcript.emplace();
        auto answer = transcript->future();
        auto text = co_await answer;
        setPhase(VoicePhase::Idle);
        co_return text;
    }
    void answer(std::optional<QString> text)
    {
        // Needs a stopAndTranscribe that is still waiting, since the completer exists only between
        // that call and this one.
        auto gate = std::move(*transcript);
        transcript.reset();
        gate.complete(std::move(text));
    }
    void cancel() override
    {
        ++cancels;
        setPhase(VoicePhase::Idle);
    }
    void setPhase(VoicePhase phase)
    {
        phaseValue = phase;
        Q_EMIT phaseChanged();
    }
};

using ComposerStickerCloud = EmptyStickerCloud;

} // namespace pelican::test
