#pragma once

#include "auth/identity/sable_business_session.h"
#include "core/task.h"

#include <QList>
#include <QWidget>

#include <optional>

namespace pelican {

/// "选择黑貂账套": one option per account set in the offered order and "取消"; a tap outside
/// does not close it.
class SableTenantDialog : public QWidget {
    Q_OBJECT
public:
    explicit SableTenantDialog(const QList<SableAccessibleTenant>& tenants, QWidget* parent = nullptr);
    QSize sizeHint() const override;

    /// The chosen set's business unit id; none for "取消".
    static Task<std::optional<qint64>> choose(QWidget* context, QList<SableAccessibleTenant> tenants);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace pelican
