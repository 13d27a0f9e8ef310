// The exception raised on every failed request to the capture factory.
#pragma once

#include "foundation/Exception.h"

namespace Vornet {
namespace Grabix {

// Carries a description (Vornet::ErrorDescription), the raising thread's call
// stack (Vornet::ErrorCallStack) and the throw location, all in its
// boost::exception part; it holds no data of its own and does not override
// what(). Thrown as boost::wrapexcept<CaptureException>.
class GRABIX_INTERFACES_API CaptureException : public virtual Vornet::Exception {
public:
    CaptureException();
    CaptureException(const CaptureException& other);
    ~CaptureException() override;
};

}  // namespace Grabix
}  // namespace Vornet
