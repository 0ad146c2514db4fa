/*
 * Wraps another FileSystem so that each call first passes through Tick, which counts it and may
 * replace it with an injected error; this also covers each Write, Sync and Read and the first
 * Close on the files it hands out. A call that Tick fails returns at once and never reaches the
 * inner file system; any other call is forwarded unchanged. The file wrappers keep a reference to
 * the FaultyFileSystem that made them. They therefore share one counter and one fault setting with
 * it, and must not outlive it.
 */
#include "platform/testing/faulty_file_system.hpp"

namespace mw::platform {

namespace {

// An output file whose Write, Sync and Close each count as one operation on the owner before they
// reach the wrapped file.
class FaultyOutputFile : public OutputFile {
public:
    FaultyOutputFile(FaultyFileSystem& owner, std::unique_ptr<OutputFile> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    std::error_code Write(const void* data, std::size_t size) override {
        if (auto ec = owner_.Tick("Write")) return ec;
        return inner_->Write(data, size);
    }
    std::error_code Sync() override {
        if (auto ec = owner_.Tick("Sync")) return ec;
        return inner_->Sync();
    }
    // Only the first Close counts and reaches the inner file. Later calls return success without
    // ticking, so closing twice does not shift the operation numbers.
    std::error_code Close() override {
        if (closed_) return {};
        // This is set before the tick, so even a close that was made to fail is never repeated.
        closed_ = true;
        // A failed close still releases the file, as close(2) does.
        auto injected = owner_.Tick("Close");
        // The inner file is closed even when the close was made to fail. An injected error is
        // reported in place of the inner result, which is then dropped.
        auto ec = inner_->Close();
        return injected ? injected : ec;
    }

private:
    FaultyFileSystem& owner_;
    std::unique_ptr<OutputFile> inner_;
    bool closed_ = false;
};

class FaultyInputFile : public InputFile {
public:
    FaultyInputFile(FaultyFileSystem& owner, std::unique_ptr<InputFile> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    std::error_code Read(void* data, std::size_t size, std::size_t& got) override {
        // Cleared before the tick, so a Read that was made to fail reports zero bytes instead of
        // whatever the caller left in got.
        got = 0;
        if (auto ec = owner_.Tick("Read")) return ec;
        return inner_->Read(data, size, got);
    }

private:
    FaultyFileSystem& owner_;
    std::unique_ptr<InputFile> inner_;
};

}  // namespace

// count_ rises on every call, failed or not. Example with FailAt(3): calls 1 and 2 pass and call 3
// fails. With persistent, calls 4, 5 and later fail too; without it, they pass again. A failAt_ of
// 0 never fails.
std::error_code FaultyFileSystem::Tick(const char* operation) {
    ++count_;
    bool fail = failAt_ != 0 && (count_ == failAt_ || (persistent_ && count_ > failAt_));
    if (!fail) return {};
    ++failures_;
    lastFailed_ = operation;
    return std::error_code(error_, std::system_category());
}

FileInfo FaultyFileSystem::Status(const std::string& path, std::error_code& ec) {
    // The injected error is assigned to ec and an empty FileInfo is returned; otherwise the inner
    // call sets ec itself.
    if ((ec = Tick("Status"))) return FileInfo{};
    return inner_.Status(path, ec);
}

std::error_code FaultyFileSystem::SetMode(const std::string& path, uint32_t mode) {
    if (auto ec = Tick("SetMode")) return ec;
    return inner_.SetMode(path, mode);
}

std::error_code FaultyFileSystem::SetOwner(const std::string& path, uid_t uid, gid_t gid) {
    if (auto ec = Tick("SetOwner")) return ec;
    return inner_.SetOwner(path, uid, gid);
}

std::error_code FaultyFileSystem::GrantAccess(const std::string& path, unsigned perms,
                                              bool inherit) {
    if (auto ec = Tick("GrantAccess")) return ec;
    return inner_.GrantAccess(path, perms, inherit);
}

std::error_code FaultyFileSystem::CreateDirectory(const std::string& path) {
    if (auto ec = Tick("CreateDirectory")) return ec;
    return inner_.CreateDirectory(path);
}

std::error_code FaultyFileSystem::RemoveDirectory(const std::string& path) {
    if (auto ec = Tick("RemoveDirectory")) return ec;
    return inner_.RemoveDirectory(path);
}

std::error_code FaultyFileSystem::RemoveFile(const std::string& path) {
    if (auto ec = Tick("RemoveFile")) return ec;
    return inner_.RemoveFile(path);
}

std::error_code FaultyFileSystem::Rename(const std::string& from, const std::string& to) {
    if (auto ec = Tick("Rename")) return ec;
    return inner_.Rename(from, to);
}

std::error_code FaultyFileSystem::RenameIfSame(const std::string& from, const std::string& to,
                                               const FileInfo& expected) {
    if (auto ec = Tick("RenameIfSame")) return ec;
    return inner_.RenameIfSame(from, to, expected);
}

std::error_code FaultyFileSystem::CopyFile(const std::string& from, const std::string& to) {
    if (auto ec = Tick("CopyFile")) return ec;
    return inner_.CopyFile(from, to);
}

std::error_code FaultyFileSystem::CopyMetadata(const std::string& from, const std::string& to) {
    if (auto ec = Tick("CopyMetadata")) return ec;
    return inner_.CopyMetadata(from, to);
}

std::error_code FaultyFileSystem::CreateUniqueFile(const std::string& dir,
                                                   const std::string& prefix, std::string& path) {
    // Cleared before the tick, so a call that was made to fail always leaves path empty.
    path.clear();
    if (auto ec = Tick("CreateUniqueFile")) return ec;
    return inner_.CreateUniqueFile(dir, prefix, path);
}

std::error_code FaultyFileSystem::CreateUniqueDirectory(const std::string& dir,
                                                        const std::string& prefix,
                                                        std::string& path) {
    path.clear();
    if (auto ec = Tick("CreateUniqueDirectory")) return ec;
    return inner_.CreateUniqueDirectory(dir, prefix, path);
}

std::unique_ptr<OutputFile> FaultyFileSystem::CreateUniqueFileForWrite(const std::string& dir,
                                                                       const std::string& prefix,
                                                                       uint32_t mode,
                                                                       std::string& path,
                                                                       std::error_code& ec) {
    path.clear();
    if ((ec = Tick("CreateUniqueFileForWrite"))) return nullptr;
    // Counts as one operation. When the inner call gives no file, its ec is passed up as it is; a
    // file it does give is wrapped, so that its writes count on the same counter.
    auto inner = inner_.CreateUniqueFileForWrite(dir, prefix, mode, path, ec);
    if (!inner) return nullptr;
    return std::make_unique<FaultyOutputFile>(*this, std::move(inner));
}

std::error_code FaultyFileSystem::SyncFolder(const std::string& path) {
    if (auto ec = Tick("SyncFolder")) return ec;
    return inner_.SyncFolder(path);
}

std::error_code FaultyFileSystem::SyncFile(const std::string& path) {
    if (auto ec = Tick("SyncFile")) return ec;
    return inner_.SyncFile(path);
}

std::error_code FaultyFileSystem::ListFolder(const std::string& path,
                                             std::vector<std::string>& names) {
    if (auto ec = Tick("ListFolder")) return ec;
    return inner_.ListFolder(path, names);
}

std::unique_ptr<OutputFile> FaultyFileSystem::OpenForWrite(const std::string& path,
                                                           std::error_code& ec) {
    if ((ec = Tick("OpenForWrite"))) return nullptr;
    auto inner = inner_.OpenForWrite(path, ec);
    if (!inner) return nullptr;
    return std::make_unique<FaultyOutputFile>(*this, std::move(inner));
}

std::unique_ptr<InputFile> FaultyFileSystem::OpenForRead(const std::string& path,
                                                         std::error_code& ec) {
    // Follows the same pattern for reading: the tick comes first, and the returned file is wrapped
    // so that each Read counts.
    if ((ec = Tick("OpenForRead"))) return nullptr;
    auto inner = inner_.OpenForRead(path, ec);
    if (!inner) return nullptr;
    return std::make_unique<FaultyInputFile>(*this, std::move(inner));
}

}  // namespace mw::platform
