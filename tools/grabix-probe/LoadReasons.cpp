// LoadReasonSink: the loader's failure lines turned into reasons by plug-in name.
#include "tools/grabix-probe/LoadReasons.h"

#include <string_view>

namespace Vornet::Grabix::Probe {

// Keeps the latest error description in `pending` until a line ending in the failure text names
// the plug-in it belongs to, then files it in `reasons` under that name; lines from other threads
// are dropped before the lock is taken.
void LoadReasonSink::send(google::LogSeverity /*severity*/, const char* /*fullFilename*/,
                          const char* /*baseFilename*/, int /*line*/, const google::LogMessageTime& /*time*/,
                          const char* message, std::size_t length) {
    if (std::this_thread::get_id() != loaderThread) return;
    constexpr std::string_view kDescription = "ErrorDescription: ";
    constexpr std::string_view kFailed = "' loading failed ";
    const std::string text(message, length);
    std::lock_guard<std::mutex> lock(mutex);
    if (text.compare(0, kDescription.size(), kDescription) == 0) {
        pending = text.substr(kDescription.size());
    } else if (text.size() > kFailed.size() &&
               text.compare(text.size() - kFailed.size(), kFailed.size(), kFailed) == 0) {
        // The key is all the text before the suffix: "Foo' loading failed " is filed under "Foo".
        // Without a description before it the reason is empty, and a later failure of the same
        // name replaces the earlier one. Clearing `pending` keeps this reason from being given to
        // the next plug-in.
        reasons[text.substr(0, text.size() - kFailed.size())] = std::move(pending);
        pending.clear();
    }
}

std::map<std::string, std::string> LoadReasonSink::Reasons() const {
    std::lock_guard<std::mutex> lock(mutex);
    return reasons;
}

}  // namespace Vornet::Grabix::Probe
