/*
 * Maps the supported products to their numeric types and display names, and back from a number to
 * a product.
 */
#include "protocol/identity/customer_business_product.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

qint64 bizProductType(CustomerBusinessProduct product)
{
    // Anything other than `SableWholesale` yields 8, so a new product needs its own branch here
    // and in `label`.
    return product == CustomerBusinessProduct::SableWholesale ? 2 : 8;
}

QString label(CustomerBusinessProduct product)
{
    return product == CustomerBusinessProduct::SableWholesale ? u"黑貂批发版"_s : u"桦树日记"_s;
}

std::optional<CustomerBusinessProduct> customerBusinessProductFromType(qint64 type)
{
    // The reverse lookup asks `bizProductType` for each number, so the two directions cannot
    // disagree. A new product must also join this list.
    for (const auto product :
        { CustomerBusinessProduct::SableWholesale, CustomerBusinessProduct::BirchDiary }) {
        if (bizProductType(product) == type)
            return product;
    }
    return std::nullopt;
}

} // namespace pelican
