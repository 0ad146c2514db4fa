#include "platform/associations.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "platform/roots.hpp"

namespace mw::platform {
namespace {

// What update-mime-database writes beside the packages folder; each type
// also gets <media>/<subtype>.xml.
constexpr const char* kMimeDatabaseFiles[] = {
    "aliases",    "generic-icons", "globs",     "globs2", "icons",   "magic",
    "mime.cache", "subclasses",    "treemagic", "types",  "version", "XMLnamespaces",
};

// Removes the regular file at `path`; a link or folder standing there is
// left alone.
void RemoveRegularFile(FileSystem& files, const std::string& path) {
    std::error_code ec;
    if (files.Status(path, ec).type == FileType::Regular && !ec) (void)files.RemoveFile(path);
}

bool IsFolder(FileSystem& files, const std::string& path) {
    std::error_code ec;
    return files.Status(path, ec).type == FileType::Directory && !ec;
}

// Whether a regular file with that suffix lies anywhere below `folder`.
bool HasFileBelow(const std::string& folder, std::string_view suffix) {
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code status;
        if (it->is_regular_file(status) && name.ends_with(suffix)) return true;
    }
    return false;
}

// Runs a tool of the system on `folder`, its output discarded: its advice
// about search paths is not for our user.
void RunTool(const char* tool, const std::string& folder) {
    const std::string path = FindProgram(tool);
    if (path.empty()) return;
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ProcessOptions options;
    options.stdinFd = options.stdoutFd = options.stderrFd = null;
    int code = 0;
    (void)RunProcess({path, folder}, code, options);
    if (null >= 0) ::close(null);
}

// No package is left: the database describes nothing but what was there
// before, so it goes rather than being written again, and with it the
// folders of its media types.
void RemoveMimeDatabase(FileSystem& files, const std::string& mime) {
    for (const char* generated : kMimeDatabaseFiles)
        RemoveRegularFile(files, mime + "/" + generated);
    std::vector<std::string> names;
    if (!files.ListFolder(mime, names)) {
        for (const std::string& name : names) {
            const std::string media = mime + "/" + name;
            if (name == "packages" || !IsFolder(files, media)) continue;
            std::vector<std::string> types;
            if (files.ListFolder(media, types)) continue;
            for (const std::string& type : types)
                if (type.ends_with(".xml")) RemoveRegularFile(files, media + "/" + type);
            (void)files.RemoveDirectory(media);
        }
    }
    for (const std::string& folder : {mime + "/packages", mime})
        if (IsFolder(files, folder)) (void)files.RemoveDirectory(folder);
}

}  // namespace

std::string AssociationsFolder() {
    return UnderMachineRoot("usr/local/share");
}

bool InAssociationsFolder(const std::string& path) {
    return path.starts_with(AssociationsFolder() + "/");
}

void RefreshAssociations(FileSystem& files) {
    const std::string share = AssociationsFolder();
    const std::string mime = share + "/mime";
    if (IsFolder(files, mime)) {
        if (HasFileBelow(mime + "/packages", ".xml"))
            RunTool("update-mime-database", mime);
        else
            RemoveMimeDatabase(files, mime);
    }
    const std::string applications = share + "/applications";
    if (IsFolder(files, applications)) {
        if (HasFileBelow(applications, ".desktop"))
            RunTool("update-desktop-database", applications);
        else
            RemoveRegularFile(files, applications + "/mimeinfo.cache");
    }
}

}  // namespace mw::platform
