// JSON output of the tools: one document or one object per line (JSON Lines),
// never aborted by text that is not UTF-8.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "tools/common/Output.h"

namespace Vornet::Grabix::Tools {

// Keys stay in the order they were added.
using Json = nlohmann::ordered_json;

// `json` as text: compact on one line for indent < 0, else pretty-printed.
// Bytes that are not UTF-8 (names come from devices and file systems) are
// replaced by U+FFFD instead of throwing.
std::string DumpJson(const Json& json, int indent = -1);

// Writes `json` compact, followed by a newline, in one checked write.
// Throws WriteError.
void WriteJsonLine(OutputStream& out, const Json& json);

// `text`, or null when there is none.
Json OptionalJson(const std::optional<std::string>& text);

}  // namespace Vornet::Grabix::Tools
