// mwtool payload: builds, lists, tests and extracts payload archives. list,
// test, verify and extract take a payload file or an installer, whose
// payload resource they read; every error names the file.
//
// A manifest is UTF-8 text, one entry a line, three fields separated by tabs:
// the kind (a number), the destination directory as stored (such as
// "<InstallPath>\Lang") and the source file (its path text is stored as the
// source path; a relative one is read from the manifest's folder). Empty
// lines and lines starting with '#' are skipped. Every fault of the manifest
// is reported at once, with its line and column, before anything is written
// (engine/manifest.hpp).
#include <unistd.h>

#include <algorithm>
#include <boost/iostreams/filter/bzip2.hpp>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "command.hpp"
#include "console_surface.hpp"
#include "engine/compress_error.hpp"
#include "engine/manifest.hpp"
#include "engine/payload_extractor.hpp"
#include "engine/payload_source.hpp"
#include "engine/payload_writer.hpp"
#include "engine/tokens.hpp"
#include "options.hpp"
#include "payload_file.hpp"
#include "platform/memstream.hpp"

namespace {

namespace fs = std::filesystem;
using mw::notification;

// An empty path stays empty, so an unset temp folder is passed on as empty and not as the working
// directory. Any other path is made absolute, normalised and stripped of trailing slashes, keeping
// a lone "/". From /home, "out/../dir/" becomes "/home/dir".
std::string Absolute(const std::string& path) {
    if (path.empty()) return path;
    std::string text = fs::absolute(fs::path(path)).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Gives the code as FailureCodeText shows it, followed by the category's message in parentheses.
std::string CodeLine(const std::error_code& code) {
    return mw::FailureCodeText(code) + " (" + code.message() + ")";
}

// ---- create ---------------------------------------------------------------

bool CaseLess(const std::string& a, const std::string& b) {
    // Compares bytes with only ASCII A to Z folded to lower case, so other bytes, such as those of
    // UTF-8 sequences, compare unfolded. When one name is a prefix of the other, the shorter sorts
    // first: "ab" comes before "ABC".
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

// Every fault of the manifest goes to standard error at once; nothing is
// written when there is one.
std::optional<std::vector<mw::PayloadInput>> ReadManifestFile(const std::string& manifest,
                                                              bool allowAbsolute) {
    // Binary mode hands ReadManifest the file's bytes unchanged, line ends included.
    std::ifstream in(manifest, std::ios::binary);
    if (!in) throw std::runtime_error(manifest + ": cannot read: " + std::strerror(errno));
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) throw std::runtime_error(manifest + ": read error");
    mw::ManifestRules rules;
    rules.allowAbsolute = allowAbsolute;
    // Sources are tested as regular files without throwing; a missing or unreadable path just
    // gives false.
    rules.isFile = [](const std::string& path) {
        std::error_code ec;
        return fs::is_regular_file(path, ec);
    };
    // Relative sources are resolved against the manifest's own folder, not the working directory.
    const std::string base = fs::absolute(fs::path(manifest)).parent_path().lexically_normal();
    mw::Manifest read = mw::ReadManifest(text.str(), base, rules);
    // Every fault is printed before the decision, so one run shows them all.
    for (const mw::ManifestFault& fault : read.faults)
        std::fprintf(stderr, "%s\n", mw::FormatManifestFault(manifest, fault).c_str());
    if (!read.faults.empty()) return std::nullopt;
    return std::move(read.inputs);
}

int Create(const mwtool::po::variables_map& vm, const mwtool::CommandLine&) {
    const bool sort = vm.count("sort") > 0, allowAbsolute = vm.count("allow-absolute") > 0;
    const std::string out = mwtool::OperandValue(vm, "out");
    const std::string manifest = mwtool::OperandValue(vm, "manifest");
    std::optional<std::vector<mw::PayloadInput>> read = ReadManifestFile(manifest, allowAbsolute);
    if (!read) return 1;
    std::vector<mw::PayloadInput>& inputs = *read;
    // stable_sort keeps manifest order among sources that differ only in the case of ASCII
    // letters.
    if (sort)
        std::stable_sort(inputs.begin(), inputs.end(),
                         [](const auto& a, const auto& b) { return CaseLess(a.source, b.source); });
    // Written beside the target and renamed into place, so that a failure
    // leaves no half archive behind.
    const std::string partial = out + ".partial";
    // Any exception, from writing, from the progress callback or from the rename, removes the
    // partial file first and then goes on to the caller, which reports it.
    try {
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        if (!file) throw std::runtime_error(partial + ": cannot create: " + std::strerror(errno));
        // On a terminal, a bar: packing a large release takes its time.
        const bool bar = ::isatty(STDERR_FILENO) != 0;
        std::string drawn;
        // The callback gets the count of entries packed and the bytes done and total. Once packed
        // reaches the entry count, no source name is shown.
        mw::WritePayload(inputs, file, [&](std::size_t packed, uint64_t done, uint64_t total) {
            if (!bar) return;
            const std::string line =
                mwtool::ProgressLine(static_cast<int>(packed), done, total,
                                     packed < inputs.size() ? inputs[packed].source : std::string(),
                                     mwtool::TerminalColumns(stderr));
            // Redraws only when the text changes, so frequent callbacks do not flood the terminal;
            // \x1b[K clears whatever a longer earlier line left behind.
            if (line == drawn) return;
            std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
            std::fflush(stderr);
            drawn = line;
        });
        // drawn stays empty when standard error is not a terminal, so nothing is cleared then.
        if (!drawn.empty()) std::fputs("\r\x1b[K", stderr);
        file.close();
        // Checked after close, so a failure to write the last buffered bytes is also caught.
        if (!file) throw std::runtime_error(partial + ": write error");
        // rename replaces an existing file at out.
        fs::rename(partial, out);
    } catch (...) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        throw;
    }
    return 0;
}

// ---- list -----------------------------------------------------------------

int List(mwtool::PayloadFile& file) {
    // Prints the header values one per line as name and value separated by a tab, then one line
    // per entry with its CRC as eight hex digits.
    const mw::PayloadArchive archive = mwtool::ReadPayloadTable(file.source);
    std::printf("table_size\t%llu\nentry_count\t%zu\ntotal\t%llu\n",
                static_cast<unsigned long long>(archive.tableSize), archive.entries.size(),
                static_cast<unsigned long long>(archive.total));
    for (std::size_t i = 0; i < archive.entries.size(); ++i) {
        const auto& e = archive.entries[i];
        std::printf("%zu\t%d\t%llu\t%08x\t%s\t%s\n", i, static_cast<int>(e.kind),
                    static_cast<unsigned long long>(e.size), e.crc, e.destination.c_str(),
                    e.source.c_str());
    }
    return 0;
}

// ---- test and extract -------------------------------------------------------

// What the install sequence does on Started: prove the compressed stream
// intact, then read it again from its start.
void VerifyAndRewind(mw::PayloadSource& source) {
    // Extraction must read the stream from its start after the verification pass, hence the
    // Rewind. A failed check throws a system_error that carries VerificationFailed.
    if (!source.Verify()) throw std::system_error(mw::CompressError::VerificationFailed);
    source.Rewind();
}

// Index 0 of the notification is taken as the Started point, where verification runs. Only the
// code of the last Failed notification is kept, and Continue lets the check go on.
int Test(mwtool::PayloadFile& file) {
    mw::PayloadSource& source = file.source;
    const std::string& path = file.path;
    std::error_code failure;
    const bool ok = mw::CheckPayload(source, [&](const notification& n) {
        if (n.index() == 0) VerifyAndRewind(source);
        if (const auto* f = std::get_if<notification::Failed>(&n.value)) failure = f->code;
        return notification::result::Continue;
    });
    // On failure, the bare code text goes to standard output and the line naming the file and the
    // code's description goes to standard error.
    if (ok) return 0;
    std::printf("%s\n", mw::FailureCodeText(failure).c_str());
    std::fprintf(stderr, "mwtool payload test: %s: %s\n", path.c_str(), CodeLine(failure).c_str());
    return 1;
}

int VerifyCommand(mwtool::PayloadFile& file) {
    mw::PayloadSource& source = file.source;
    const std::string& path = file.path;
    // This runs only the verification pass; no entry is written.
    if (source.Verify()) return 0;
    const std::error_code code = mw::make_error_code(mw::CompressError::VerificationFailed);
    std::printf("%s\n", mw::FailureCodeText(code).c_str());
    std::fprintf(stderr, "mwtool payload verify: %s: %s\n", path.c_str(), CodeLine(code).c_str());
    return 1;
}

int ExtractCommand(mwtool::PayloadFile& opened, const mwtool::po::variables_map& vm) {
    const std::string& file = opened.path;
    // --install-folder is declared required, so vm holds it here; the other options are empty when
    // they are left out.
    const std::string installFolder = vm["install-folder"].as<std::string>();
    const std::string tempFolder =
        vm.count("temp-folder") ? vm["temp-folder"].as<std::string>() : std::string();
    const std::string sampleFolderName =
        vm.count("sample-folder-name") ? vm["sample-folder-name"].as<std::string>() : std::string();
    const bool quiet = vm.count("quiet") > 0;
    mw::PayloadSource& source = opened.source;
    std::size_t started = 0, done = 0;
    std::error_code failure;
    std::string failurePath;
    const bool ok = mw::Extract(
        source, Absolute(installFolder), sampleFolderName, Absolute(tempFolder),
        [&](const notification& n) {
            const auto& v = n.value;
            // As in Test, verification runs on Started before any entry is written; the Started
            // line is flushed first, so it shows even if verification throws.
            if (std::holds_alternative<notification::Started>(v)) {
                std::printf("Started\n");
                std::fflush(stdout);
                VerifyAndRewind(source);
            } else if (const auto* p = std::get_if<notification::Progress>(&v)) {
                if (!quiet)
                    std::printf("Progress\t%llu\t%llu\n",
                                static_cast<unsigned long long>(p->processed),
                                static_cast<unsigned long long>(p->total));
            } else if (const auto* s = std::get_if<notification::EntryStarted>(&v)) {
                // started and done are counted separately, so an EntryStarted without its
                // EntryDone shows where extraction stopped.
                std::printf("EntryStarted\t%zu\t%s\n", started++, s->entry.destination.c_str());
            } else if (const auto* d = std::get_if<notification::EntryDone>(&v)) {
                std::printf("EntryDone\t%zu\t%s\n", done++, d->entry.destination.c_str());
            } else if (const auto* f = std::get_if<notification::Finished>(&v)) {
                std::printf("Finished\t%llu\t%llu\n",
                            static_cast<unsigned long long>(f->compressedRead),
                            static_cast<unsigned long long>(f->total));
            } else if (const auto* f = std::get_if<notification::Failed>(&v)) {
                std::printf("Failed\t%s\t%s\n", mw::FailureCodeText(f->code).c_str(),
                            f->path.c_str());
                // The last failure is kept for the error line on standard error.
                failure = f->code;
                failurePath = f->path;
            }
            return notification::result::Continue;
        });
    std::fflush(stdout);
    if (ok) return 0;
    // " at " and the path are added only when the failure named a path.
    std::fprintf(stderr, "mwtool payload extract: %s: %s%s%s\n", file.c_str(),
                 CodeLine(failure).c_str(), failurePath.empty() ? "" : " at ", failurePath.c_str());
    return 1;
}

// Runs a verb on the payload of FILE; every failure names the file.
std::function<int(const mwtool::po::variables_map&, const mwtool::CommandLine&)> OnFile(
    const char* verb,
    std::function<int(mwtool::PayloadFile&, const mwtool::po::variables_map&)> run) {
    // verb and run are copied into the closure, which is kept in the VerbCommand and outlives this
    // call.
    return [verb, run](const mwtool::po::variables_map& vm, const mwtool::CommandLine&) {
        const std::string path = mwtool::OperandValue(vm, "file");
        auto fail = [&](const std::string& what) {
            std::fprintf(stderr, "mwtool payload %s: %s: %s\n", verb, path.c_str(), what.c_str());
            return 1;
        };
        mwtool::PayloadFile file;
        try {
            // Opening and running share one try block, so errors from both are reported the same
            // way, each naming the file.
            mwtool::OpenPayloadFile(path, file);
            return run(file, vm);
        } catch (const boost::iostreams::bzip2_error&) {
            // A bzip2 decoding exception is reported as the Bzip2Error code.
            return fail(CodeLine(mw::make_error_code(mw::CompressError::Bzip2Error)));
        } catch (const std::system_error& e) {
            // system_error is caught before std::exception, so its code is shown alongside its
            // message.
            return fail(std::string(e.what()) + " (" + mw::FailureCodeText(e.code()) + ")");
        } catch (const std::exception& e) {
            // OpenPayloadFile's own messages start with the file.
            std::fprintf(stderr, "mwtool payload %s: %s\n", verb, e.what());
            return 1;
        }
    };
}

constexpr const char* kDescription =
    "Builds, lists, tests and extracts the payload archive (resource 260/134 of\n"
    "the installer). list, test, verify and extract take a payload file or an\n"
    "installer, whose payload they read.\n";

int Payload(const mwtool::Args& args) {
    namespace po = mwtool::po;
    const std::vector<mwtool::VerbCommand> verbs = {
        {"create",
         "pack the files a manifest names into a payload",
         "OUT MANIFEST [OPTIONS]",
         "The manifest is UTF-8 text, one file a line: the kind (0 to 5), the\n"
         "destination folder with its token (<InstallPath>\\Lang) and the source file\n"
         "(relative to the manifest's folder), separated by tabs. Every fault is\n"
         "reported with its line and column before anything is written.\n",
         {{"out"}, {"manifest"}},
         [](po::options_description& o) {
             o.add_options()("sort", "store the files sorted by source name")(
                 "allow-absolute", "accept destination folders without a token");
         },
         [](const po::variables_map& vm, const mwtool::CommandLine& line) {
             // create does not go through OnFile, because its files are the out and manifest
             // operands, so it has its own catch that names the command.
             try {
                 return Create(vm, line);
             } catch (const std::exception& e) {
                 std::fprintf(stderr, "mwtool payload create: %s\n", e.what());
                 return 1;
             }
         }},
        {"list",
         "show the archive's table",
         "FILE",
         "Prints the table's size, the entry count and the decoded size, then one line\n"
         "an entry: index, kind, size, CRC-32, destination folder and source path.\n",
         {{"file"}},
         nullptr,
         OnFile("list", [](mwtool::PayloadFile& f, const po::variables_map&) { return List(f); })},
        {"test",
         "check the whole archive as an installation would, writing nothing",
         "FILE",
         "Exit status 1 with the installer's error code on standard output when the\n"
         "archive would fail an installation.\n",
         {{"file"}},
         nullptr,
         OnFile("test", [](mwtool::PayloadFile& f, const po::variables_map&) { return Test(f); })},
        {"verify",
         "the check the installer makes before it writes anything",
         "FILE",
         "The whole bzip2 stream decodes, every CRC agrees and the stream ends exactly\n"
         "with the archive. Exit status 1 with error 4 or 6 otherwise.\n",
         {{"file"}},
         nullptr,
         OnFile("verify",
                [](mwtool::PayloadFile& f, const po::variables_map&) { return VerifyCommand(f); })},
        {"extract",
         "write the archive's files as an installation would",
         "FILE --install-folder DIR [OPTIONS]",
         "Prints every notification of the extraction, one a line.\n",
         {{"file"}},
         [](po::options_description& o) {
             // required() makes notify reject a run without --install-folder as a usage error.
             o.add_options()("install-folder",
                             po::value<std::string>()->required()->value_name("DIR"),
                             "the folder of <InstallPath>")(
                 "temp-folder", po::value<std::string>()->value_name("DIR"),
                 "the folder of <Temporary>")(
                 "sample-folder-name", po::value<std::string>()->value_name("TEXT"),
                 "the name of the sample folder")("quiet", "leave out the progress lines");
         },
         OnFile("extract", [](mwtool::PayloadFile& f,
                              const po::variables_map& vm) { return ExtractCommand(f, vm); })},
    };
    return mwtool::RunVerbs("mwtool payload", kDescription, verbs, args);
}

// Registered during static initialisation under the name "payload".
const mwtool::Command command{"payload", "build, list, test and extract payload archives", Payload};

}  // namespace
