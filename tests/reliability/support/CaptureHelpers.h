// Small helpers the reliability tests share: session initializers, the name of
// a made object, and the description carried by a caught exception.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>

#include "CaptureFactory/CaptureFactory.h"
#include "support/Doubles.h"

namespace Vornet {
namespace Grabix {
namespace ReliabilityTests {

// The shared test support (log capture, loader settings, doubles).
using namespace Vornet::Grabix::Testing;

// The directory of the named scenario in the build tree.
std::string ScenarioDirectory(const std::string& scenario);

// An initializer holding one source per listed kind.
CaptureSessionInitializer InitializerOf(std::initializer_list<std::int32_t> kinds);

// The implementation name of a monitor or of a counted session; "<null>" for a
// null handle, "<not counted>" for a session of another type.
std::string NameOf(const boost::intrusive_ptr<IDeviceMonitor>& monitor);
std::string NameOf(const boost::intrusive_ptr<ICaptureSession>& session);

// The ErrorDescription of a CaptureException held by `error`; a text that
// starts with "<" when it holds none or another exception.
std::string CaptureDescriptionOf(const std::exception_ptr& error);

// Boost's diagnostic text of `error`, for failure messages.
std::string DiagnosticOf(const std::exception_ptr& error);

}  // namespace ReliabilityTests
}  // namespace Grabix
}  // namespace Vornet
