// A plug-in whose static constructor fails while the system loader runs it:
// REL_FAULT 1 throws, 2 calls exit(3), 3 crashes. No host survives loading it;
// the isolated scan must catch it in its helper process.
#include <cstdlib>
#include <stdexcept>

#include "foundation/Export.h"
#include "interfaces/ICaptureFactoryRegistrator.h"

namespace {

struct Fault {
    Fault() {
#if REL_FAULT == 1
        throw std::runtime_error("static constructor refused to run");
#elif REL_FAULT == 2
        std::exit(3);
#else
        __builtin_trap();
#endif
    }
};

const Fault fault;

}  // namespace

extern "C" GRABIX_EXPORT void Registrator(Vornet::Grabix::ICaptureFactoryRegistrator* /*registrator*/) {}
