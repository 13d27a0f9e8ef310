// Initializers, object names and exception texts for the reliability tests.
#include "support/CaptureHelpers.h"

#include <vector>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/get_error_info.hpp>

#include "kit/CountedObjects.h"

namespace Vornet {
namespace Grabix {
namespace Testing {

// Turns test inputs and results into plain values that assertions can compare: a scenario name
// into a path, a list of kinds into an initializer, an object handle or a stored exception into
// text. Null and unexpected cases come back as marker texts in angle brackets. The exception
// helpers rethrow what they are given, because an exception_ptr can be examined only from inside a
// handler.
std::string ScenarioDirectory(const std::string& scenario) { return std::string(REL_SCENARIO_DIR) + "/" + scenario; }

CaptureSessionInitializer InitializerOf(std::initializer_list<std::int32_t> kinds) {
    auto sources = std::make_shared<CaptureSourceList>();
    // The order of the list is kept, and a repeated kind gives a separate source with the same id:
    // {1, 1} makes two sources called "source-1".
    for (std::int32_t kind : kinds) sources->push_back(std::make_shared<TestSource>(kind));
    CaptureSessionInitializer initializer;
    initializer.sources = sources;
    return initializer;
}

std::string NameOf(const boost::intrusive_ptr<IDeviceMonitor>& monitor) {
    return monitor ? monitor->GetImplementationName() : "<null>";
}

std::string NameOf(const boost::intrusive_ptr<ICaptureSession>& session) {
    if (!session) return "<null>";
    const auto* counted = dynamic_cast<const CountedSession*>(session.get());
    return counted ? counted->GetImplementationName() : "<not counted>";
}

std::string CaptureDescriptionOf(const std::exception_ptr& error) {
    if (!error) return "<no exception>";
    try {
        std::rethrow_exception(error);
    } catch (const CaptureException& exception) {
        // Null when no ErrorDescription was attached. The pointer leads into the exception object,
        // so the text is copied out before the handler ends.
        const std::string* description = boost::get_error_info<ErrorDescription>(exception);
        return description ? *description : "<no description>";
    } catch (...) {
        return "<not a CaptureException: " + boost::current_exception_diagnostic_information() + ">";
    }
}

std::string DiagnosticOf(const std::exception_ptr& error) {
    if (!error) return "<no exception>";
    try {
        std::rethrow_exception(error);
    } catch (...) {
        return boost::current_exception_diagnostic_information();
    }
}

}  // namespace Testing
}  // namespace Grabix
}  // namespace Vornet
