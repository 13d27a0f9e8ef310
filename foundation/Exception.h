// The foundation exception base and the error-information tags it carries.
#pragma once

#include <exception>
#include <string>

#include <boost/exception/exception.hpp>
#include <boost/exception/info.hpp>

#include "foundation/Export.h"

namespace Vornet {

// Base of every exception Grabix raises. It holds no data of its own: the
// description, call stack and throw location live in the boost::exception part.
// It does not override what(); read the description with boost::get_error_info.
class GRABIX_FOUNDATION_API Exception : public virtual std::exception, public virtual boost::exception {
public:
    Exception();
    Exception(const Exception& other);
    ~Exception() override;
};

// Tag of the human-readable description of a failure.
struct TagDescription {};
// Tag of the call stack of the raising thread, as text.
struct TagCallStack {};

using ErrorDescription = boost::error_info<TagDescription, std::string>;
using ErrorCallStack = boost::error_info<TagCallStack, std::string>;

// The description of `error` for people: its ErrorDescription when it carries
// one (every exception Grabix raises does), otherwise what(). Throws
// std::bad_alloc only. Any thread.
GRABIX_FOUNDATION_API std::string DescribeException(const std::exception& error);
// The same for the exception `error` holds: a std::exception as above, a
// boost::exception by its ErrorDescription or else Boost's diagnostic text,
// anything else as "unknown exception"; empty when `error` is null. Throws
// std::bad_alloc only. Any thread; in a catch (...) block, pass
// std::current_exception().
GRABIX_FOUNDATION_API std::string DescribeException(const std::exception_ptr& error);

}  // namespace Vornet
