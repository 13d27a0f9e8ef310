// Raising capture failures: the call-stack attachment and the raise procedure.
#pragma once

#include <string>

#include <boost/assert/source_location.hpp>
#include <boost/throw_exception.hpp>

#include "foundation/Exception.h"
#include "interfaces/CaptureException.h"

namespace Vornet {
namespace Grabix {

// Attaches the calling thread's call stack to `exception` (replacing any call
// stack it carried) and returns the same reference. Throws std::bad_alloc.
const CaptureException& AttachCallStack(const CaptureException& exception);

}  // namespace Grabix
}  // namespace Vornet

// Raises a CaptureException with `description` (a std::string expression), the
// call stack and the location of the raise site, whose function name is the
// unqualified name of the enclosing function. What is thrown is
// boost::wrapexcept<Vornet::Grabix::CaptureException>; when memory runs out
// while it is built, std::bad_alloc is thrown instead.
#define GRABIX_RAISE_CAPTURE_EXCEPTION(description)                                                         \
    ::boost::throw_exception(::Vornet::Grabix::AttachCallStack(::Vornet::Grabix::CaptureException()         \
                                                               << ::Vornet::ErrorDescription(description)), \
                             BOOST_CURRENT_LOCATION)
