// Out-of-line members of the foundation's base types, so that their type
// information lives once, in the foundation library.
#include "foundation/Exception.h"
#include "foundation/IRefCountable.h"
#include "foundation/ImplNames.h"

namespace Vornet {

IRefCountable::~IRefCountable() = default;

Exception::Exception() = default;
Exception::Exception(const Exception& other) = default;
Exception::~Exception() = default;

namespace Proc {
const std::string ImplNames::DEFAULT = "Default";
}  // namespace Proc

}  // namespace Vornet
