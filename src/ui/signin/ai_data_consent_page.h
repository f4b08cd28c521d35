#pragma once

#include "state/identity/ai_data_consent_store.h"
#include "ui/signin/legal_documents.h"

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace pelican {

class StyledButton;

/// Whether AI data sharing is granted for the store's principal, what is shared with whom, the
/// privacy policy and the revocation. Compact spacing below 720 px; the revoke block stacks its
/// button under the texts below 520 px.
class AiDataConsentPage : public QWidget {
    Q_OBJECT
public:
    enum class Phase { Loading, Failed, Shown };

    explicit AiDataConsentPage(std::shared_ptr<AiDataConsentStore> store,
        ExternalUrlLauncher launcher = systemUrlLauncher(), QWidget* parent = nullptr);
    ~AiDataConsentPage() override;

    Phase phase() const { return m_phase; }
    bool granted() const { return m_record.has_value(); }
    bool isRevoking() const { return m_revoking; }
    bool usesCompactSpacing() const { return width() < 720; }
    bool revokeStacked() const { return width() < 520; }
    /// Null while the revoke action is not offered.
    StyledButton* revokeButton() const { return m_revoke; }

    /// "重新加载" and after a revocation.
    void reload();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    Task<> load(quint64 generation);
    Task<> revoke();
    void rebuild();

    std::shared_ptr<AiDataConsentStore> m_store;
    ExternalUrlLauncher m_launcher;
    Phase m_phase = Phase::Loading;
    std::optional<AiDataConsentRecord> m_record;
    bool m_revoking = false;
    quint64 m_generation = 0;
    QWidget* m_body = nullptr;
    QVBoxLayout* m_bodyLayout = nullptr;
    StyledButton* m_revoke = nullptr;
    bool m_builtCompact = false;
    bool m_builtStacked = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace pelican
