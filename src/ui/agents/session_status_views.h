#pragma once

#include "core/clock.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace pelican {

class ObservableBool;
class SessionDetailController;

/// "离线 · 缓存快照", with " · 最后更新 " and the local "HH:mm" of a cache save time.
QString offlineBannerText(std::optional<qint64> savedAtSeconds);

/// The amber band under the header: shown 5 s into a disconnection that lasts, hidden at once
/// on reconnection, drawn only while the transcript has messages.
class OfflineBanner : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kDelayMs = 5000;

    explicit OfflineBanner(SessionDetailController* page, QWidget* parent = nullptr);
    ~OfflineBanner() override;

    bool shown() const { return m_shown; }
    QString text() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void onConnection();
    void sync();

    bool connected() const;

    QPointer<SessionDetailController> m_page;
    Timer m_timer;
    bool m_shown = false;
};

/// "排队中 " + the count + " 条：" + the first text on one line (line breaks as spaces); empty
/// for no texts.
QString sessionQueuedLine(const QStringList& texts);

/// The prompts waiting for the agent, above the composer: an hourglass and one painted line,
/// cut with an ellipsis, however many texts wait and however long they are.
class SessionQueuedBar : public QWidget {
    Q_OBJECT
public:
    explicit SessionQueuedBar(QWidget* parent = nullptr);

    void setTexts(QStringList texts);
    const QStringList& texts() const { return m_texts; }
    /// The line as painted at the current width.
    QString shownLine() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF textRect() const;

    QStringList m_texts;
    QString m_line;
};

/// "团队观测·只读：可查看会话，不可回话、审批或关闭" in place of the composer.
class SessionReadOnlyBar : public QWidget {
    Q_OBJECT
public:
    explicit SessionReadOnlyBar(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// The whole page once the device left the user's view: the connection banner of the page's
/// hub link, a back button and "该设备已不在你的观测范围".
class SessionRevokedView : public QWidget {
    Q_OBJECT
public:
    SessionRevokedView(SessionDetailController* page, std::function<void()> onBack, QWidget* parent = nullptr);
    ~SessionRevokedView() override;

private:
    ObservableBool* m_connected;
};

} // namespace pelican
