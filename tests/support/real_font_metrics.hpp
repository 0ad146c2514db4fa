// The measures of the fonts the real windows draw their texts in (DejaVu
// Sans, and IPAGothic for a text with Japanese or Chinese characters, at the
// toolkit's 12 pixels), read from the font files without a display, so that
// headless tests can check what fits where on the real window.
#pragma once

#include <string_view>

#include "platform/headless_ui.hpp"

namespace mwtest {

// The metrics for HeadlessToolkit::metrics; throws when the fonts are missing.
mw::platform::TextMetrics RealFontMetrics();

}  // namespace mwtest
