#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace pelican::test {

class FakeHttpServer;
struct FakeHttpRecord;
struct FakeHttpReply;

/// One shop of a Birch enterprise.
struct StandInGarmentShop {
    qint64 bizUnitId = 0;
    qint64 shopId = 0;
    QString shopName;
    QString bizUnitShortName;
};

/// One account set (tenant) of an enterprise: product type 2 is Sable wholesale, 8 Birch.
struct StandInGarmentTenant {
    qint64 id = 0;
    int bizProductType = 0;
    qint64 bizUnitId = 0;
    QString fullName;
    /// The client id the Sable gateway knows the account set by.
    QString cid;
};

struct StandInGarmentEnterprise {
    QString sn;
    QString snName;
    /// The business address of an available enterprise.
    QString bizTenantUrl;
    bool available = true;
    /// Why not: "biz_tenant_url_missing" or "biz_tenant_url_invalid".
    QString unavailableReason;
    QList<StandInGarmentTenant> tenants;
    /// The shops the person may enter (Birch only), as listed: repeats kept.
    QList<StandInGarmentShop> shops;
};

/// Who the user centre knows: one phone, its name, its enterprises.
struct StandInGarmentFixture {
    QString mobile;
    QString displayName;
    qint64 guid = 0;
    QList<StandInGarmentEnterprise> enterprises;

    /// The person of `mobile` in three enterprises: a Sable wholesaler with two account sets, a
    /// Birch enterprise with two shops (one listed twice) and one whose account sets are closed.
    static StandInGarmentFixture standard(QString mobile, QString displayName);
};

/// The garment trade's user centre of the stand-in ("/confc/api.do", form posts naming their
/// action): SMS code, code login, accessible enterprises, the switch into an account set, the
/// shops of a Birch account set and logout. A session comes only from a code login after a code
/// was sent, and every later call must carry a live one (the shops also one switched into a
/// Birch account set), as the real user centre checks. The calls are answered on the HTTP
/// server's threads.
class StandInGarment {
public:
    using Responder = std::function<FakeHttpReply(const FakeHttpRecord&)>;
    /// The SMS code the user centre accepts (the one the stand-in sends); every answer passes
    /// through `answer` (the stand-in's stalls and faults).
    /// `birchStalled` tells whether the Birch assistant holds its answers: its stream then
    /// keeps the answer until the stall's end releases the held answers.
    StandInGarment(FakeHttpServer& http, QString signInCode, StandInGarmentFixture fixture,
        std::function<Responder(Responder)> answer = [](Responder r) { return r; },
        std::function<bool()> birchStalled = [] { return false; });
    ~StandInGarment();
    StandInGarment(const StandInGarment&) = delete;
    StandInGarment& operator=(const StandInGarment&) = delete;

    const StandInGarmentFixture& fixture() const;

    // Faults of the road.
    /// The next shop list fails as a busy server would.
    void failNextShopList();
    /// The next switch into an account set fails the same way.
    void failNextTenantSwitch();

    /// Sessions not logged out.
    int liveSessions() const;
    /// How often `action` ("obn-confc-obnAuthc-logout") was posted.
    int calls(const QString& action) const;
    /// Every session the user centre handed out, live or ended.
    QStringList issuedSecrets() const;

    // The two assistants of the garment sign-ins: the Sable AI chat ("/api/chat") and the Birch
    // assistant ("/api/sse/stream" with "/api/sse/messages"), each answering the questions of a
    // live session switched into one of its account sets.
    static QString sableAnswer();
    static QString birchAnswer();
    /// The questions taken, as "sable:" or "birch:" followed by the text.
    QStringList assistantQuestions() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace pelican::test
