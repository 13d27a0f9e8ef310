// The call-stack attachment shared by every raise site of the factory.
#include "errors/AttachCallStack.h"

#include "foundation/CallStack.h"

namespace Vornet {
namespace Grabix {

const CaptureException& AttachCallStack(const CaptureException& exception) {
    return exception << ErrorCallStack(GetCallStack());
}

}  // namespace Grabix
}  // namespace Vornet
