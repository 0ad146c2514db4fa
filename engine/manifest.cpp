/*
 * Reads a release manifest into payload inputs and collects every fault with its line and byte
 * column, rather than stopping at the first one. ReadManifest cuts the text at line feeds and
 * passes each line, with its 1-based number, to a Reader. The Reader splits the line into tab
 * fields and checks the kind, the destination and the source separately, so each bad field is
 * reported. It also remembers the first line that names a program and the first that names an
 * uninstaller. Finish adds whole-manifest faults when either is missing, and FormatManifestFault
 * renders a single fault.
 */
#include "engine/manifest.hpp"

#include <charconv>
#include <optional>
#include <system_error>

#include "app/user_path_text.hpp"
#include "engine/tokens.hpp"
#include "platform/case_fold.hpp"
#include "platform/path.hpp"

namespace mw {

namespace {

// Both slash kinds separate elements, because stored destinations such as "<InstallPath>\Lang" use
// backslashes.
constexpr std::string_view kSeparators = "/\\";

// A piece of a line together with the byte column where it starts, so that a fault can point
// inside a field.
struct Field {
    std::string_view text;
    int column = 0;  // 1-based
};

// Splits at every tab, so n tabs give n+1 fields, and a trailing tab gives an empty last field.
// For example, "1\t<InstallPath>\tgame" gives fields at columns 1, 3 and 17.
std::vector<Field> SplitFields(std::string_view line) {
    std::vector<Field> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        const std::size_t end = tab == std::string_view::npos ? line.size() : tab;
        fields.push_back({line.substr(start, end - start), static_cast<int>(start) + 1});
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return fields;
}

// The elements of a stored path with their columns.
std::vector<Field> Elements(const Field& field) {
    std::vector<Field> elements;
    std::size_t i = 0;
    const std::string_view text = field.text;
    // Runs of separators are skipped, so "\a\\b\" gives only "a" and "b", each at its own column;
    // an element is never empty.
    while (i < text.size()) {
        if (kSeparators.find(text[i]) != std::string_view::npos) {
            ++i;
            continue;
        }
        std::size_t end = text.find_first_of(kSeparators, i);
        if (end == std::string_view::npos) end = text.size();
        elements.push_back({text.substr(i, end - i), field.column + static_cast<int>(i)});
        i = end;
    }
    return elements;
}

// The token spelled the other way, if `element` is one but for its case.
std::optional<std::string_view> TokenInOtherCase(std::string_view element) {
    // Walks the enumerators from 0 through Temporary and returns the first whose case-folded text
    // equals the folded element.
    for (int t = 0; t <= static_cast<int>(DestinationToken::Temporary); ++t) {
        const std::string_view text = TokenText(static_cast<DestinationToken>(t));
        if (platform::FoldFileName(text) == platform::FoldFileName(element)) return text;
    }
    return std::nullopt;
}

// The comma-separated list of those same token texts, used in the unknown-token message.
std::string KnownTokens() {
    std::string list;
    for (int t = 0; t <= static_cast<int>(DestinationToken::Temporary); ++t) {
        if (!list.empty()) list += ", ";
        list += TokenText(static_cast<DestinationToken>(t));
    }
    return list;
}

class Reader {
public:
    Reader(const std::string& base, const ManifestRules& rules) : base_(base), rules_(rules) {}

    void Line(std::string_view line, int number) {
        number_ = number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') return;
        const std::vector<Field> fields = SplitFields(line);
        // A line with the wrong field count is reported once, at column 1, and its fields are not
        // checked further.
        if (fields.size() != 3) {
            Fault(1,
                  "expected 3 tab-separated fields (kind, destination directory, source "
                  "file), got " +
                      std::to_string(fields.size()));
            return;
        }
        PayloadInput input;
        // All three checks run even after one fails, so a single line can report a bad kind,
        // destination and source together.
        const bool kindOk = Kind(fields[0], input.kind);
        const bool folderOk = Directory(fields[1]);
        const bool sourceOk = Source(fields[2], input);
        // A program or uninstaller counts as one even when its other fields
        // are at fault, so that "no program" means none was meant.
        if (kindOk && input.kind == static_cast<int32_t>(PayloadKind::Program))
            Once(program_, "program (kind 1)");
        if (kindOk && input.kind == static_cast<int32_t>(PayloadKind::Uninstaller))
            Once(uninstaller_, "uninstaller (kind 2)");
        // Only a line whose three fields all pass becomes an input; its faults are already
        // recorded either way.
        if (!kindOk || !folderOk || !sourceOk) return;
        input.directory = std::string(fields[1].text);
        manifest_.inputs.push_back(std::move(input));
    }

    // A missing program or uninstaller is a line-0 fault; a second one was already reported by
    // Once on its own line.
    Manifest Finish() {
        if (program_ == 0) Whole("no program (kind 1): the installer needs exactly one");
        if (uninstaller_ == 0) Whole("no uninstaller (kind 2): the installer needs exactly one");
        return std::move(manifest_);
    }

private:
    void Fault(int column, std::string message) {
        manifest_.faults.push_back({number_, column, std::move(message)});
    }
    void Whole(std::string message) { manifest_.faults.push_back({0, 0, std::move(message)}); }

    // The end check rejects trailing text such as "1x". A parsed number outside 0..5, such as "7",
    // gets the same fault.
    bool Kind(const Field& f, int32_t& kind) {
        const auto [end, ec] = std::from_chars(f.text.data(), f.text.data() + f.text.size(), kind);
        if (f.text.empty() || ec != std::errc() || end != f.text.data() + f.text.size() ||
            kind < 0 || kind > 5) {
            Fault(f.column,
                  "kind must be 0 to 5 (0 language module, 1 program, 2 uninstaller, 3 data "
                  "file, 4 texture, 5 DirectX runtime), not \"" +
                      std::string(f.text) + "\"");
            return false;
        }
        return true;
    }

    bool Text(const Field& f, const char* what) {
        if (IsAcceptableUserPathText(f.text)) return true;
        Fault(f.column, std::string(what) +
                            " is not UTF-8 text without control characters or line separators");
        return false;
    }

    bool Directory(const Field& f) {
        if (!Text(f, "the destination directory")) return false;
        bool ok = true;
        const std::vector<Field> elements = Elements(f);
        const bool rooted =
            !f.text.empty() && kSeparators.find(f.text[0]) != std::string_view::npos;
        // A field made only of separators, such as "\", is rooted and goes on to the absolute
        // check with no elements.
        if (elements.empty() && !rooted) {
            Fault(f.column,
                  "empty destination directory: start it with a token such as "
                  "<InstallPath>");
            return false;
        }
        const Field* first = elements.empty() ? nullptr : &elements.front();
        // Only a first element wrapped in angle brackets counts as a token. "<InstallPath" without
        // its '>' falls to the "neither a token nor a separator" fault.
        const bool tokenLike = !rooted && first && first->text.size() >= 2 &&
                               first->text.front() == '<' && first->text.back() == '>';
        // A token that differs only in case gets its correct spelling; any other unknown token
        // gets the full list.
        if (tokenLike && !MatchToken(first->text)) {
            ok = false;
            if (auto spelled = TokenInOtherCase(first->text)) {
                Fault(first->column, "token \"" + std::string(first->text) + "\" is spelled " +
                                         std::string(*spelled));
            } else {
                Fault(first->column, "unknown token \"" + std::string(first->text) +
                                         "\" (known: " + KnownTokens() + ")");
            }
        } else if (tokenLike && (*MatchToken(first->text) == DestinationToken::WinDir ||
                                 *MatchToken(first->text) == DestinationToken::System)) {
            // Folders of another system: every installation would fail there.
            ok = false;
            Fault(first->column, "token " + std::string(first->text) +
                                     " names no folder on Linux (the installation would fail "
                                     "with error 7)");
        } else if (!tokenLike && !rooted) {
            ok = false;
            Fault(f.column, "destination directory \"" + std::string(f.text) +
                                "\" starts with neither a token nor a separator");
        } else if (rooted && !rules_.allowAbsolute) {
            ok = false;
            Fault(f.column, "absolute destination directory \"" + std::string(f.text) +
                                "\" without a token (allowed with --allow-absolute)");
        }
        // Dot elements are reported one by one, whatever the token checks found, and each makes
        // the field fail.
        for (const Field& e : elements) {
            if (e.text == "." || e.text == "..") {
                ok = false;
                Fault(e.column,
                      "\"" + std::string(e.text) + "\" element in the destination directory");
            }
        }
        return ok;
    }

    bool Source(const Field& f, PayloadInput& input) {
        // Checked before Text so that an empty field gets its own message.
        if (f.text.empty()) {
            Fault(f.column, "empty source file");
            return false;
        }
        if (!Text(f, "the source file")) return false;
        const std::vector<Field> elements = Elements(f);
        const std::string_view name = elements.empty() ? std::string_view() : elements.back().text;
        const char last = f.text.back();
        // A trailing separator fails even when elements exist, so "data\" is refused although its
        // last element is "data".
        if (name.empty() || name == "." || name == ".." ||
            kSeparators.find(last) != std::string_view::npos) {
            Fault(f.column, "source path has no file name: \"" + std::string(f.text) + "\"");
            return false;
        }
        // The source keeps its text as written; the file becomes the slash-normalised path, made
        // absolute below.
        input.source = std::string(f.text);
        std::string path(f.text);
        for (char& c : path)
            if (c == '\\') c = '/';
        // path is not empty here, because empty text was refused above. A relative path is joined
        // to the base folder, and a rooted one stays as it is.
        if (path[0] != '/') path = platform::JoinPath(base_, path);
        input.file = path;
        // With no isFile function, existence is not checked.
        if (rules_.isFile && !rules_.isFile(path)) {
            Fault(f.column, "source file not found: " + path);
            return false;
        }
        return true;
    }

    // Line numbers start at 1, so 0 means nothing was seen yet.
    void Once(int& firstLine, const char* what) {
        if (firstLine == 0) {
            firstLine = number_;
            return;
        }
        Fault(1, std::string("a second ") + what + "; the first is on line " +
                     std::to_string(firstLine));
    }

    std::string base_;
    const ManifestRules& rules_;
    Manifest manifest_;
    // number_ is the current line, which Fault and Once use. program_ and uninstaller_ hold the
    // first line naming each, or 0.
    int number_ = 0;
    int program_ = 0;
    int uninstaller_ = 0;
};

}  // namespace

Manifest ReadManifest(std::string_view text, const std::string& baseFolder,
                      const ManifestRules& rules) {
    Reader reader(baseFolder, rules);
    std::size_t start = 0;
    // A last line without a line feed is still read, and a final line feed adds no empty line.
    // Skipped and comment lines are still counted, so the numbers match the file's lines.
    for (int number = 1; start < text.size(); ++number) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        reader.Line(text.substr(start, end - start), number);
        start = end + 1;
    }
    return reader.Finish();
}

std::string FormatManifestFault(const std::string& file, const ManifestFault& fault) {
    if (fault.line == 0) return file + ": " + fault.message;
    return file + ":" + std::to_string(fault.line) + ":" + std::to_string(fault.column) + ": " +
           fault.message;
}

}  // namespace mw
