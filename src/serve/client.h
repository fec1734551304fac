// Asking the server of an index file (serve/server.h) for a query's answer.
//
// The request names the file by its identity (serve/endpoint.h), so any path
// to the file reaches the server that serves it. Any failure — no server
// for that file, a server of another user, a refusal, a malformed or
// oversized answer, an answer not all there within `patience` — is an Error
// saying which, and the caller runs the query on the file
// itself; nothing has been printed by then, so the output does not depend on
// which way the answer came.
//
// Threading: no state of its own; calls may run at once.
#pragma once

#include "base/error.h"
#include "platform/env.h"
#include "search/query.h"
#include "serve/endpoint.h"
#include "serve/protocol.h"

namespace skimdex::serve {

Expected<SearchResult> searchServed(const Environment& env, const SearchRequest& req, Millis patience = Millis(5000));

}  // namespace skimdex::serve
