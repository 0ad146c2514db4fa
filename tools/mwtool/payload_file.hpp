// Payloads as the tools meet them: a payload file of its own, or an
// installer that carries one as its resource 260/134. Also the archive's
// table, decoded only as far as it reaches, and the version of the program
// a payload carries, which is what an installation of it would put in place.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/payload_extractor.hpp"
#include "engine/payload_source.hpp"
#include "platform/resources.hpp"

namespace mwtool {

struct PayloadFile {
    std::string path;
    bool installer = false;  // the payload is the installer's resource
    std::unique_ptr<mw::platform::ResourceBundle> bundle;
    mw::PayloadSource source;
};

// Opens `path` as an installer when it carries a resource bundle, else as
// a payload file. Throws std::runtime_error naming the file: it cannot be
// read, or it is an installer without a payload.
void OpenPayloadFile(const std::string& path, PayloadFile& file);

// The table of the archive, decoded from the source's start.
mw::PayloadArchive ReadPayloadTable(mw::PayloadSource& source);

// The file version of the last program (kind 1) in the payload, as its
// version resource gives it; nullopt when it has none or there is no program.
std::optional<uint64_t> CarriedProgramVersion(mw::PayloadSource& source);

}  // namespace mwtool
