// A library whose static constructor throws while the system loader runs it,
// so that the exception leaves dlopen.
#include <stdexcept>

#include "foundation/Export.h"
#include "interfaces/ICaptureFactoryRegistrator.h"

namespace {

struct Refusal {
    Refusal() { throw std::runtime_error("the static constructor refused"); }
};

const Refusal refusal;

}  // namespace

extern "C" GRABIX_EXPORT void Registrator(Vornet::Grabix::ICaptureFactoryRegistrator* /*registrator*/) {}
