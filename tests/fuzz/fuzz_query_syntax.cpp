// Fuzzes the query parser (search/query_syntax.h) on any bytes, in both path
// styles: it must give a tree or an error, never crash or hang; an error
// points inside the text; a tree keeps to the caps on nesting and terms, and
// every operator node has the operands it must have. Each pattern it gives
// is also matched against the input, which must neither crash nor hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/glob.h"
#include "base/utf8.h"
#include "search/query_syntax.h"

using namespace skimdex;

namespace {

// Terms under `n`; aborts on a malformed node. `depth` counts groups and
// negations, which the parser caps.
size_t check(const QueryNode& n, unsigned depth, std::string_view input) {
  if (depth > kMaxQueryDepth + 2) std::abort();
  switch (n.op) {
    case QueryNode::Op::term:
      if (!n.children.empty()) std::abort();
      if (n.term.kind == QueryTerm::Kind::wildcard || n.term.kind == QueryTerm::Kind::pathWildcard)
        (void)globMatch(n.term.text, input, Escapes::backslash);
      return 1;
    case QueryNode::Op::negate:
      if (n.children.size() != 1) std::abort();
      return check(n.children[0], depth + 1, input);
    case QueryNode::Op::any:
    case QueryNode::Op::all: {
      if (depth > 0 && n.children.size() < 2) std::abort();
      size_t terms = 0;
      for (const QueryNode& c : n.children) terms += check(c, depth + 1, input);
      return terms;
    }
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  for (const PathStyle style : {PathStyle::posix, PathStyle::windows}) {
    const ParsedQuery p = parseQuery(in, style, 1709690400);
    if (!p.ok()) {
      if (p.error->position > utf8::countCodePoints(in)) std::abort();
      if (describeQueryError(*p.error).empty()) std::abort();
      continue;
    }
    if (p.query.root.op != QueryNode::Op::all) std::abort();
    if (check(p.query.root, 0, in) > kMaxQueryTerms) std::abort();
  }
  return 0;
}
