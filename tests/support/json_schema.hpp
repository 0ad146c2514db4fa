// Checks a JSON document against one of the schemas kept in tools/schemas,
// with the repository's checker (tools/check-json.py).
#pragma once

#include <string>

namespace mwtest {

// The checker's complaints about `document` under tools/schemas/`schema`;
// empty when the schema accepts it.
std::string JsonSchemaFaults(const std::string& schema, const std::string& document);

}  // namespace mwtest
