// JSON documents and JSON Lines over nlohmann-json.
#include "tools/common/JsonLines.h"

namespace Vornet::Grabix::Tools {

std::string DumpJson(const Json& json, int indent) {
    return json.dump(indent, ' ', false, Json::error_handler_t::replace);
}

void WriteJsonLine(OutputStream& out, const Json& json) { out.Write(DumpJson(json) + "\n"); }

Json OptionalJson(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace Vornet::Grabix::Tools
