// The bundled viewer that secdr-run --view puts in its page: generated at
// build time from viewer/ (viewer/build.mjs), or empty in a build made
// without Node.js.
#pragma once

#include <string_view>

namespace secdr {

extern const bool kHaveViewer;
extern const std::string_view kViewerScript;
extern const std::string_view kViewerStyle;
// "sha256-BASE64" of the script and of the style sheet, for the page's
// Content-Security-Policy.
extern const std::string_view kViewerScriptHash;
extern const std::string_view kViewerStyleHash;

}  // namespace secdr
