#pragma once
// The JSON form in which the settings cross the IPC boundary. It never carries an API key: every
// provider's `api_key` goes out empty, the stored keys stay in the back end.
#include "core/error.hpp"
#include "core/json.hpp"
#include "settings/settings.hpp"

namespace vorn::settings {

// Sections and keys in declaration order; floats in their shortest 32-bit text; absent optional
// keys left out.
json::Record settings_to_json(const AppSettings& settings);

// Reads a value of the JSON form. Missing sections and keys take their defaults, unknown ones
// are skipped; a wrong kind, an out-of-range number or an unknown enumeration word fails the
// whole read with a message naming the offending value.
Result<AppSettings> settings_from_json(const json::Value& value);

}  // namespace vorn::settings
