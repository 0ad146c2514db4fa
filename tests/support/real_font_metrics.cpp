/*
 * Measures text in pixels the way the toolkit's windows draw it, straight from font files and
 * without a display. Fontconfig picks each family's file, FreeType loads it at 12 pixels, and a
 * per-face cache keeps each character's rounded advance. RealFontMetrics builds one shared Fonts
 * and returns two lambdas, width and lineHeight. For each call, both lambdas first pick the Latin
 * or the CJK face for the whole text.
 */
#include "support/real_font_metrics.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace mwtest {
namespace {

// Pixel height set on both faces; every ascent, descent and advance below is measured at this
// size.
constexpr int kPixels = 12;

// The file fontconfig gives for a family, as the toolkit's font lookup does.
std::string FontFile(const std::string& family) {
    std::string path;
    // fc-match's format prints only the matched file's path, with no newline; the output is read
    // in 512-byte pieces and joined, so a longer path still arrives whole.
    if (FILE* p = popen(("fc-match -f '%{file}' '" + family + "'").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, p)) path += buffer;
        pclose(p);
    }
    // An empty path (popen failed or fc-match printed nothing) throws; the throw leaves through
    // Fonts' construction and so out of RealFontMetrics.
    if (path.empty()) throw std::runtime_error("no font file for " + family);
    return path;
}

class Face {
public:
    explicit Face(const std::string& file) {
        // Each FreeType call returns zero on success, so the chain stops at the first failure; a
        // width of 0 in FT_Set_Pixel_Sizes makes the width follow the height.
        if (FT_Init_FreeType(&library_) || FT_New_Face(library_, file.c_str(), 0, &face_) ||
            FT_Set_Pixel_Sizes(face_, 0, kPixels))
            throw std::runtime_error("cannot load " + file);
        // As the X font library gives them: whole pixels, ascent and descent
        // rounded up.
        ascent_ = static_cast<int>((face_->size->metrics.ascender + 63) >> 6);
        // FreeType size metrics are 26.6 fixed point: +63 then >>6 rounds up, so an ascender of
        // 710 (11.09 px) gives 12; the descender is negative, hence the negation.
        descent_ = static_cast<int>((-face_->size->metrics.descender + 63) >> 6);
    }
    ~Face() {
        FT_Done_Face(face_);
        FT_Done_FreeType(library_);
    }
    // Cached per code point; on a miss the glyph is loaded and its advance rounded to nearest,
    // e.g. 450 → (450+32)>>6 = 7; a character that fails to load counts, and stays cached, as 0.
    int Advance(char32_t c) {
        auto it = advances_.find(c);
        if (it != advances_.end()) return it->second;
        int advance = 0;
        if (!FT_Load_Char(face_, c, FT_LOAD_DEFAULT))
            advance = static_cast<int>((face_->glyph->advance.x + 32) >> 6);
        advances_[c] = advance;
        return advance;
    }
    // No line gap is added: the height is just the rounded ascent plus the rounded descent.
    int Height() const { return ascent_ + descent_; }

private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
    int ascent_ = 0, descent_ = 0;
    std::map<char32_t, int> advances_;
};

// The toolkit draws a whole text in the CJK font when it holds any CJK
// character (lead bytes of U+3000..U+9FFF and of the half-width forms).
bool NeedsCjkFont(std::string_view text) {
    // Any single matching byte sends the whole text to the CJK face; ASCII bytes never match,
    // since every tested value is 0xE3 or above.
    for (unsigned char c : text)
        if (c == 0xE3 || (c >= 0xE4 && c <= 0xE9) || c == 0xEF) return true;
    return false;
}

std::u32string Decode(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // UTF-8 length comes from the lead byte; for "é" (0xC3 0xA9), 0xC3>>5 is 6, so len 2, cp
        // 0x03, then (0x03<<6)|0x29 = 0xE9.
        const int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        // The bound stops at the text's end, so a cut-off sequence yields a partial code point; i
        // then passes the end and the loop ends.
        for (int k = 1; k < len && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out += cp;
        i += static_cast<std::size_t>(len);
    }
    return out;
}

struct Fonts {
    Face latin{FontFile("DejaVu Sans")};
    Face cjk{FontFile("IPAGothic")};
    Face& For(std::string_view text) { return NeedsCjkFont(text) ? cjk : latin; }
};

}  // namespace

mw::platform::TextMetrics RealFontMetrics() {
    // Both lambdas share this one Fonts, with its caches, and keep it alive after return; building
    // it here makes missing fonts throw from RealFontMetrics itself rather than at the first
    // measurement.
    auto fonts = std::make_shared<Fonts>();
    mw::platform::TextMetrics metrics;
    metrics.width = [fonts](std::string_view text) {
        Face& face = fonts->For(text);
        int width = 0;
        // The width is a plain sum of rounded advances with no kerning, so each glyph's rounding
        // adds up.
        for (char32_t c : Decode(text)) width += face.Advance(c);
        return width;
    };
    metrics.lineHeight = [fonts](std::string_view text) { return fonts->For(text).Height(); };
    return metrics;
}

}  // namespace mwtest
