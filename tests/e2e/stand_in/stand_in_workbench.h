#pragma once

#include "core/json.h"
#include "support/fake_http_server.h"

#include <QString>

#include <functional>
#include <optional>

namespace pelican::test {

/// What the stand-in's workbench asks of the rest of the stand-in.
struct StandInWorkbenchAccess {
    /// Every answer passes through it (the stand-in's stalls and dropped answers).
    std::function<FakeHttpServer::Responder(FakeHttpServer::Responder)> answer;
    /// The staff id a bearer token of the workflow audience stands for; 0 for none.
    std::function<qint64(const FakeHttpRecord&)> workflowBearer;
    /// The staff id an app session stands for; 0 for none.
    std::function<qint64(const QString& appSession)> sessionStaff;
};

/// The workbench of the stand-in: the home page "wb.home" (its to-do count and the apps, with
/// the meeting minutes among them) under the workbench base "/wf", the meeting-minutes action of
/// the identity gateway (the latest finished meeting, the list and one record) and the minutes'
/// action items of the AI service. One finished meeting, unread; the data never changes.
class StandInWorkbench {
public:
    static constexpr qint64 kMeetingId = 7;
    static constexpr auto kMeetingTitle = u"春季面料订货会";
    static constexpr int kPendingTodos = 3;
    /// The identity gateway's action of the meeting minutes.
    static constexpr auto kGatewayAction = u"obn-vantor-meetingNoteApp-call";

    /// Routes the workbench's own server and the AI service.
    static void install(FakeHttpServer& http, const StandInWorkbenchAccess& access);
    /// The meeting's questions and answers: each person's history, and an answer streamed with
    /// two citations of the transcript.
    static void installQuestions(FakeHttpServer& http, const StandInWorkbenchAccess& access);
    /// The gateway's answer to a meeting-minutes call (`params` is the call's "jsonParam", the
    /// session already checked) of `staffId`; none for another action. `booked` holds the
    /// meetings booked so far (rows of the list), which the caller keeps.
    static std::optional<FakeHttpReply> gatewayAction(const QString& action, const Json& params, qint64 staffId,
        Json& booked);
};

} // namespace pelican::test
