// A plug-in whose entry point calls CaptureFactory::Create on a thread of its
// own and waits for it: the creation lock is held by the Create that called the
// entry point, so both wait for ever, and the same-thread guard cannot see it.
#include <thread>

#include "CaptureFactory/CaptureFactory.h"
#include "foundation/Export.h"

extern "C" GRABIX_EXPORT void Registrator(Vornet::Grabix::ICaptureFactoryRegistrator* /*registrator*/) {
    std::thread creator([] {
        try {
            Vornet::Grabix::CaptureFactory::Create();
        } catch (...) {
        }
    });
    creator.join();
}
