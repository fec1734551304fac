// Matching a whole text against a pattern of `*` (any run of code points,
// none included) and `?` (one code point), over UTF-8: the classic
// single-star backtracking, stepping whole code points so `?` never splits
// a character. Bytes compare exactly; callers lower-case both sides for a
// match in any case. Bad UTF-8 steps one byte at a time.
//
// With `Escapes::backslash`, a `\` makes the character after it literal
// (the query language's quoted `*` and `?`); with `Escapes::none` it is an
// ordinary character (exclusion rules, where names may hold one).
//
// Cost: linear in practice, at worst the text's length times the
// pattern's. Threading: a pure function.
#pragma once

#include <string_view>

namespace skimdex {

enum class Escapes { none, backslash };

bool globMatch(std::string_view pattern, std::string_view text, Escapes escapes);

}  // namespace skimdex
