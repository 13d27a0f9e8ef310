// Configuration names shared by the factory and the plug-ins.
#pragma once

#include <string>

#include "foundation/Export.h"

namespace Vornet {
namespace Proc {

class GRABIX_FOUNDATION_API ImplNames {
public:
    // The name under which the first creator registered into a creator map is
    // also stored, so that hosts can ask for "whatever came first".
    static const std::string DEFAULT;
};

}  // namespace Proc
}  // namespace Vornet
