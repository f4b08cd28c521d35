#pragma once

#include "core/clock.h"
#include "ui/kit/style/text_style.h"

#include <QWidget>

class QToolButton;

namespace pelican {

/// A fenced code block: the language label ("纯文本" for none, "text" or "plaintext"), a copy
/// button ("复制", "已复制" for 2 s after a copy, "复制失败，重试" after a failure) and the code in
/// monospace without wrapping, scrolling sideways.
class MarkdownCodeBlock : public QWidget {
    Q_OBJECT
public:
    MarkdownCodeBlock(QString code, QString language, TextStyle style, QWidget* parent = nullptr);
    ~MarkdownCodeBlock() override;

    const QString& code() const { return m_code; }
    /// Puts the code on the clipboard; ignored while a copy runs.
    void copy();
    QString copyLabel() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshButton();

    QString m_code;
    QToolButton* m_copyButton = nullptr;
    bool m_copied = false;
    bool m_copying = false;
    bool m_copyFailed = false;
    Clock::TimerId m_resetTimer = 0;
};

} // namespace pelican
