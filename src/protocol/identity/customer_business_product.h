#pragma once

#include <QString>

#include <optional>

namespace pelican {

/// The business products whose tenants may sign in to this application.
enum class CustomerBusinessProduct {
    SableWholesale, ///< bizProductType 2
    BirchDiary, ///< bizProductType 8
};

qint64 bizProductType(CustomerBusinessProduct product);
/// "黑貂批发版", "桦树日记".
QString label(CustomerBusinessProduct product);
/// The product of a `bizProductType`, none for any other type.
std::optional<CustomerBusinessProduct> customerBusinessProductFromType(qint64 type);

} // namespace pelican
