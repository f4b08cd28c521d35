#pragma once

#include "core/life_guard.h"
#include "core/secure_store.h"

#include <QMap>
#include <QSet>
#include <QStringList>

#include <optional>
#include <utility>

namespace pelican {

/// A `SecureStore` in memory, for tests and platforms without a keychain. Every operation
/// completes on a later event-loop turn, like a real store, and failures can be injected.
class MemorySecureStore final : public SecureStore {
public:
    enum class Op { Read, Write, Remove };

    MemorySecureStore();
    ~MemorySecureStore() override;

    Task<std::optional<QString>> read(QString key) override;
    Task<> write(QString key, QString value) override;
    Task<> remove(QString key) override;

    /// Makes `op` on `key` ("" = every key) throw SecureStoreError; the stored values stay.
    /// Checked when the operation completes.
    void setFailure(QString key, Op op, bool fail = true);
    /// Writes to `key` ("" = every key) answer success but store nothing.
    void setDropWrites(QString key, bool drop = true);

    /// The stored value, without an operation.
    std::optional<QString> peek(QString key) const;
    /// Stores a value directly, without an operation.
    void put(QString key, QString value);
    /// The stored keys, sorted.
    QStringList keys() const;
    /// How many read, write and remove calls were made.
    int operationCount() const { return m_operations; }

private:
    bool fails(const QString& key, Op op) const;
    bool drops(const QString& key) const;

    QMap<QString, QString> m_values;
    QSet<std::pair<QString, int>> m_failures;
    QSet<QString> m_dropWrites;
    int m_operations = 0;
    LifeGuard m_life;
};

} // namespace pelican
