#pragma once

#include <QObject>

#include <memory>

namespace pelican {

/// Maps a font size to the size drawn, after the platform's and the user's text scaling.
class TextScaler {
public:
    virtual ~TextScaler();
    virtual qreal scale(qreal fontSize) const = 0;
    virtual qreal textScaleFactor() const = 0;
    virtual bool equals(const TextScaler& other) const = 0;
};

using TextScalerPtr = std::shared_ptr<const TextScaler>;

bool operator==(const TextScaler& a, const TextScaler& b);

/// Scales every size by one factor; factor 1 is "no scaling".
class LinearTextScaler final : public TextScaler {
public:
    explicit LinearTextScaler(qreal factor);
    qreal scale(qreal fontSize) const override { return fontSize * m_factor; }
    qreal textScaleFactor() const override { return m_factor; }
    bool equals(const TextScaler& other) const override;

    static TextScalerPtr noScaling();

private:
    qreal m_factor;
};

/// Hands a text scaler to every widget below the node it is a child of.
class TextScaleScope : public QObject {
    Q_OBJECT
public:
    TextScaleScope(TextScalerPtr scaler, QObject* node);
    ~TextScaleScope() override;
    const TextScalerPtr& scaler() const { return m_scaler; }
    void setScaler(TextScalerPtr scaler);

Q_SIGNALS:
    void scalerChanged();

private:
    TextScalerPtr m_scaler;
};

/// The scaler of the nearest scope above `context` (a scope without scaler counts as none);
/// no scaling when there is none.
TextScalerPtr textScalerOf(const QObject* context);

/// The nearest scope strictly above `context`'s own scope, i.e. what `context` inherits.
TextScalerPtr inheritedTextScaler(const QObject* context);

} // namespace pelican
