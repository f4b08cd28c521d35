#pragma once

#include <QString>

#include <optional>

namespace pelican {

/// What the installed package says about itself.
struct PackageInfo {
    QString packageName;
    QString version;
    /// As the package states it; may be empty or carry blanks.
    QString buildNumber;
};

/// Where the update engine learns the installed version.
class PackageInfoSource {
public:
    virtual ~PackageInfoSource();
    /// None when the metadata cannot be read.
    virtual std::optional<PackageInfo> read() const = 0;
};

/// The metadata CMake generates for this build (name, version, build number).
class BuildPackageInfoSource final : public PackageInfoSource {
public:
    std::optional<PackageInfo> read() const override;
};

/// A fixed answer, for hosts that learn the metadata elsewhere and for tests.
class FixedPackageInfoSource final : public PackageInfoSource {
public:
    explicit FixedPackageInfoSource(std::optional<PackageInfo> info)
        : m_info(std::move(info))
    {
    }
    std::optional<PackageInfo> read() const override { return m_info; }

private:
    std::optional<PackageInfo> m_info;
};

} // namespace pelican
