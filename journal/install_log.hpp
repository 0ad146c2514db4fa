// The install log "Uninstall.ulog": the one file through which an
// installation tells the product's uninstaller (and the next installer) what
// it did. Written in UTF-16LE with a byte order mark and CR LF line ends: six
// header lines, then one line "NNNN:CCCC:S -- text" per journal entry. The
// reader gives back what the writer wrote byte for byte, and also takes logs
// of other writers (without byte order mark, converted from an ANSI code
// page; other line ends and blanks), as leniently as their lines allow. A
// log that ends inside a line was cut short and is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <system_error>

#include "journal/journal.hpp"

namespace mw::platform {
class InputFile;
}

namespace mw {

// What a reading took from a log, before any check against the file system.
struct InstallLogContents {
    enum class End {
        EndOfFile,  // every line was taken
        ReadError,  // the file could not be opened or read to its end
        Stopped,    // a line broke the format's rules
        // The file ends inside a line (its last line has no line end, or a
        // UTF-16 log has an odd number of bytes): it was cut short, and no
        // entry of it is given, since the list is not whole.
        Cut,
    };

    int version = 0;
    std::string product;       // from "Install ...", cut before "--"
    std::string installPath;   // text of "Install Path : " (folder not checked)
    std::string shortcutPath;  // text of "Shortcut Path : " (folder not checked)
    std::list<JournalEntry> entries;
    End end = End::EndOfFile;
    // Index of the line that stopped the reading (counting the lines taken).
    std::size_t stopLine = 0;

    // The failure of a ReadError (an errno value).
    std::error_code readError;

    // Every line was taken: the entries are the whole list.
    bool Whole() const { return end == End::EndOfFile; }
    // Why the log gave nothing to rely on: the read error, or CutLogError()
    // for a cut log; none for a log taken to its end or to a bad line.
    std::error_code Error() const;
};

// The error of a log that ends inside a line.
std::error_code CutLogError();

class InstallLogFile {
public:
    static constexpr std::string_view kFileName = "Uninstall.ulog";
    static constexpr std::string_view kApplicationRegistrationText = "HKEY_CLASSES_ROOT\\...";

    // The mode of a log: read-only.
    static constexpr uint32_t kFileMode = 0444;

    // Writes the log, replacing an earlier one (also a read-only one): the
    // new log is written beside it under a temporary name, put on the disk
    // and renamed over it, so that the earlier log stays byte for byte when
    // anything fails (the result is then false). `product` is the text after
    // "Install " on the third line. Entries are written with their paths as
    // they are. A text holding CR or LF would break the log's lines: an entry
    // with one is left out (the log is written, the result is false), and a
    // header text with one writes nothing at all.
    static bool Write(const std::string& path, const std::string& product,
                      const std::string& installFolder, const std::string& startMenuFolder,
                      const std::list<JournalEntry>& entries);

    // Whether `name` is one Write gives a new log beside the log named
    // `logName` before it takes that name: what a writing that could not
    // finish (a kill, a disk that failed even its removal) leaves behind.
    static bool IsTemporaryName(std::string_view name, std::string_view logName);

    // Reads a log from a file (`codePage` converts a log without byte order
    // mark). Reading ends at the end of the file, at a read error or at the
    // first line that breaks the rules, and `end` says which; what was taken
    // before a read error or a bad line stays, a cut log gives no entries.
    static InstallLogContents Read(const std::string& path, unsigned codePage);
    static InstallLogContents Read(platform::InputFile& in, unsigned codePage);
    // The same over bytes in memory.
    static InstallLogContents Parse(const void* data, std::size_t size, unsigned codePage);

    // One entry line without its line end, as the writer forms it.
    static std::string FormatEntry(std::size_t number, const JournalEntry& entry);
};

}  // namespace mw
