// Descriptions of exceptions for hosts: the ErrorDescription, else what().
#include "foundation/Exception.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/get_error_info.hpp>

namespace Vornet {

std::string DescribeException(const std::exception& error) {
    // The static type shows only the std::exception part, so the tags are reached by a cross-cast
    // on the complete object. A plain std::exception gives null here and falls through to what().
    if (const auto* tagged = dynamic_cast<const boost::exception*>(&error)) {
        if (const std::string* description = boost::get_error_info<ErrorDescription>(*tagged)) return *description;
    }
    return error.what();
}

std::string DescribeException(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        // Rethrowing is how the type behind an exception_ptr becomes visible. An exception with
        // both bases lands in the first handler and gets the tag lookup above.
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return DescribeException(thrown);
    } catch (const boost::exception& thrown) {
        if (const std::string* description = boost::get_error_info<ErrorDescription>(thrown)) return *description;
        return boost::diagnostic_information(thrown);
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace Vornet
