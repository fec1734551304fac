// Writing JSON string literals, the one form every JSON text of the system
// (the settings file, the CLI's --json output) uses.
//
// `appendJsonString` writes s between double quotes: '"' and '\' escaped,
// control bytes as \b \f \n \r \t or \u00xx, '<' '>' '&' as \u003c \u003e
// \u0026 and U+2028/U+2029 as \u2028 \u2029 (so the text is safe to paste into
// HTML or a script), bytes that are not well-formed UTF-8 as \ufffd (one per
// byte, as utf8::decode reads them), every other character as its UTF-8
// bytes. The result is always valid JSON; a string with bad bytes cannot be
// told apart from one holding U+FFFD there, which is why a writer that must
// keep raw bytes adds them separately (see base64 below).
//
// Threading: pure functions. Bad input: never fails.
#pragma once

#include <string>
#include <string_view>

namespace skimdex::json {

void appendString(std::string& out, std::string_view s);
std::string quoted(std::string_view s);

// Standard base64 (RFC 4648, with padding) of raw bytes.
std::string base64(std::string_view bytes);

}  // namespace skimdex::json
