// Small text helpers of the foundation.
#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace Vornet {
namespace Core {
namespace Utils {

// Joins `transform(item)` for every item, with `separator` between them. An
// empty list gives an empty string; an empty `transform` throws
// std::bad_function_call at the first item.
inline std::string Join(const std::vector<std::string>& items, const std::string& separator,
                        const std::function<std::string(const std::string&)>& transform) {
    std::string text;
    for (const std::string& item : items) {
        text += transform(item);
        text += separator;
    }
    if (!text.empty()) {
        text.resize(text.size() - separator.size());
    }
    return text;
}

}  // namespace Utils
}  // namespace Core
}  // namespace Vornet
