// Small helpers the reliability tests share: session initializers, the name of
// a made object, and the description carried by a caught exception.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>

#include "CaptureFactory/CaptureFactory.h"

namespace Vornet {
namespace Grabix {
namespace Testing {

// The directory of the named scenario in the build tree.
std::string ScenarioDirectory(const std::string& scenario);

// A capture source of a given kind.
class TestSource : public ICaptureSource {
public:
    explicit TestSource(std::int32_t sourceKind) : kind(sourceKind) {}
    std::string GetId() const override { return "source-" + std::to_string(kind); }
    std::string GetName() const override { return "Test source"; }
    std::int32_t GetKind() const override { return kind; }
    std::string GetPath() const override { return {}; }

private:
    std::int32_t kind;
};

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

}  // namespace Testing
}  // namespace Grabix
}  // namespace Vornet
