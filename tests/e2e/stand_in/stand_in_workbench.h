#pragma once

#include "core/json.h"
#include "stand_in/stand_in_fixture.h"
#include "support/fake_http_server.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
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
    /// The enterprise's staff (the directory of staff and the owners' names).
    std::function<QList<StandInPerson>()> people;
};

/// The workbench of the stand-in under the workbench base "/wf": the home page "wb.home" (its
/// to-do count and the apps: the sample orders, the sample request and the meeting minutes), the
/// pages "orders" (filter and pages), "order/detail?id=" (tabs, a read-only form, an action bar
/// with a confirmed action, an input sheet and a menu), "sample/new" (a form with a field of every
/// input kind, submitted to "/api/wb/samples") and "sample/request?id=" (a stored request), the
/// directory of staff, departments and customers; the meeting-minutes action of the identity
/// gateway (the latest finished meeting, the list, one record, bookings with their participants,
/// shares and uploaded recordings, transcribed by the next look) and the minutes' action items
/// of the AI service. Sample requests and reminders are kept per person; a request for a style
/// still being sampled is refused (409 with the server's message), withdrawing an order is
/// denied. One finished meeting, unread.
class StandInWorkbench {
public:
    static constexpr qint64 kMeetingId = 7;
    static constexpr auto kMeetingTitle = u"春季面料订货会";
    static constexpr int kPendingTodos = 3;
    /// The identity gateway's action of the meeting minutes.
    static constexpr auto kGatewayAction = u"obn-vantor-meetingNoteApp-call";

    /// The style of the order that the sample room's notice card opens (a request for it is
    /// refused while it is sampled), and the deep link of that order's page.
    static constexpr auto kOrderStyle = "FC-2041";
    static constexpr auto kOrderLink = "pelican://page/order/detail?id=1024";

    /// Routes the workbench's own server and the AI service on `http`.
    StandInWorkbench(FakeHttpServer& http, StandInWorkbenchAccess access);
    ~StandInWorkbench();

    /// What the person `staffId` submitted so far: {id, no, created_at, value (the form)}.
    QList<Json> sampleRequests(qint64 staffId) const;
    /// The bodies of the follow-ups recorded, in order.
    QList<Json> followUps() const;
    /// The reminders `staffId` sent for order `orderId`.
    int reminders(qint64 staffId, int orderId) const;
    /// The templates of the pages beside the home, as JSON texts.
    static QStringList pageTemplates();
    /// The home's template (JSON text).
    static QString homeTemplate();
    /// The meeting's questions and answers: each person's history, and an answer streamed with
    /// two citations of the transcript.
    static void installQuestions(FakeHttpServer& http, const StandInWorkbenchAccess& access);
    /// The gateway's answer to a meeting-minutes call (`params` is the call's "jsonParam", the
    /// session already checked) of `staffId`; none for another action. `booked` holds the
    /// meetings booked and the recordings uploaded so far (rows of the list), which the caller
    /// keeps; `fixture` names the participants.
    static std::optional<FakeHttpReply> gatewayAction(const QString& action, const Json& params, qint64 staffId,
        Json& booked, const StandInFixture& fixture);

private:
    struct Requests;
    void install(FakeHttpServer& http, const StandInWorkbenchAccess& access);
    void installPages(FakeHttpServer& http, const StandInWorkbenchAccess& access);

    std::shared_ptr<Requests> m_requests;
};

} // namespace pelican::test
