#pragma once

#include "core/clock.h"
#include "core/task.h"
#include "model/starfish/starfish_action.h"

#include <QList>
#include <QWidget>

#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;
class QHBoxLayout;

namespace pelican {

class MobileSettingsSwitch;
class PetActionTile;
class StarfishCharacter;
class StyledButton;

/// Columns and tile width of the action gallery for an available width.
struct PetGalleryLayout {
    int columns = 1;
    double tileWidth = 0;

    static PetGalleryLayout forWidth(double width, double textScale);
};

/// Lets the user look at every action of the pet: a preview with play, pause and replay, an
/// optional carousel through all actions, two message-size samples and the grouped gallery.
/// Changes no setting.
class PetSettingsDialog : public QWidget {
    Q_OBJECT
public:
    explicit PetSettingsDialog(QWidget* parent = nullptr);
    ~PetSettingsDialog() override;

    StarfishAction selectedAction() const { return m_selected; }
    bool isPlaying() const { return m_playing; }
    bool isCarouselOn() const { return m_carousel; }
    bool isCarouselRunning() const { return m_cycle.isActive(); }
    int replayCount() const { return m_replay; }
    bool isWideLayout() const { return m_wide; }
    int galleryColumns() const { return m_columns; }

    void select(StarfishAction action);
    void togglePlaying();
    void replay();
    void setCarousel(bool on);
    void setReduceMotion(bool reduce);
    void setTickerEnabled(bool enabled);
    void setApplicationState(Qt::ApplicationState state);

    QSize sizeHint() const override;

    static constexpr int kCarouselMillis = 4400;
    static constexpr int kWideWidth = 740;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildPreview();
    void buildGallery();
    void layoutBody();
    void layoutGallery();
    void advance();
    void syncCycle();
    void refresh();

    StarfishAction m_selected = StarfishAction::Idle;
    bool m_playing = true;
    bool m_carousel = false;
    bool m_reduceMotion = false;
    bool m_tickerEnabled = true;
    int m_replay = 0;
    std::int64_t m_slot = 0;
    std::int64_t m_carouselSeed;
    Timer m_cycle;
    std::optional<Qt::ApplicationState> m_lifecycle;
    bool m_wide = true;
    int m_columns = 1;

    QVBoxLayout* m_root = nullptr;
    QHBoxLayout* m_body = nullptr;
    QWidget* m_preview = nullptr;
    QScrollArea* m_previewScroll = nullptr;
    QScrollArea* m_galleryScroll = nullptr;
    QWidget* m_galleryContent = nullptr;
    QList<QLabel*> m_groupHeaders;
    QList<int> m_groupCounts;
    QList<PetActionTile*> m_tiles;
    QList<StarfishCharacter*> m_pets;
    QLabel* m_title = nullptr;
    QLabel* m_actionId = nullptr;
    QLabel* m_description = nullptr;
    QLabel* m_note = nullptr;
    StyledButton* m_play = nullptr;
    StyledButton* m_replayButton = nullptr;
    MobileSettingsSwitch* m_switch = nullptr;
};

/// Shows the dialog above `context`'s window; completes when it closes. While one is open a
/// second call completes at once.
Task<> showPetSettingsDialog(QWidget* context);

} // namespace pelican
