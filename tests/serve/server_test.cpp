// The query server over the real endpoint (a Unix socket, a named pipe):
// answers equal an in-process search, and each limit ends a misbehaving
// client's connection with a refusal while the others are served.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "serve/client.h"
#include "serve/endpoint.h"
#include "serve/protocol.h"
#include "serve/server.h"

namespace skimdex::serve {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<const IndexSnapshot> sampleSnapshot() {
  FileIndex idx;
  const uint32_t home = idx.addDir("/home/me"), docs = idx.addDir("/home/me/Docs");
  idx.addEntry(home, "Docs", 0, 100, true);
  idx.addEntry(docs, "Report 2024.odt", 1234, 200, false);
  idx.addEntry(docs, "report-draft.txt", 99, 300, false);
  idx.addEntry(home, "Reports", 0, 400, true);
  idx.addEntry(home, "会议纪要.docx", 5, 500, false);
  return IndexSnapshot::make(std::move(idx));
}

// Client-side patience: long enough never to decide a test on a busy
// machine; the server's deadline is the short one.
constexpr Millis kPatience(30000);

class ServerTest : public ::testing::Test {
 protected:
  // Endpoints are named after the index path: a random one keeps test
  // programs that run at once apart (named pipes share one namespace).
  void SetUp() override {
    const std::string tag = std::to_string(std::random_device{}());
    kIndex = "/data/" + tag + "/index.gob";
    run_ = fs::temp_directory_path() / ("skimdex-serve-" + tag);
    fs::remove_all(run_);
    fs::create_directories(run_);
    env_.set("XDG_RUNTIME_DIR", run_.string());
  }
  void TearDown() override { fs::remove_all(run_); }

  std::unique_ptr<QueryServer> startServer(SnapshotSource source, ServerLimits limits = {}) {
    auto s = QueryServer::start(env_, kIndex, std::move(source), limits);
    EXPECT_TRUE(s) << s.error().text;
    return s ? std::move(*s) : nullptr;
  }

  // Sends raw bytes and reads whatever answer comes.
  Expected<SearchResult> exchange(const std::string& bytes) {
    auto conn = connectTo(env_, kIndex);
    if (!conn) return conn.error();
    if (Status s = (*conn)->writeAll(bytes, deadlineIn(kPatience)); !s.ok()) return s.error();
    return readAnswer(**conn);
  }

  static Expected<SearchResult> readAnswer(Connection& conn) {
    char header[kFrameHeaderBytes];
    if (Status s = conn.readExact(header, sizeof header, deadlineIn(kPatience)); !s.ok()) return s.error();
    auto len = frameLength(std::string_view(header, sizeof header), kMaxAnswerBytes, "answer");
    if (!len) return len.error();
    std::string payload(*len, '\0');
    if (Status s = conn.readExact(payload.data(), payload.size(), deadlineIn(kPatience)); !s.ok()) return s.error();
    return decodeAnswer(payload);
  }

  static void expectClosed(Connection& conn) {
    char c;
    Status s = conn.readExact(&c, 1, deadlineIn(kPatience));
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().text.find("closed"), std::string::npos) << s.error().text;
  }

  std::string kIndex;
  fs::path run_;
  FakeEnvironment env_;
};

TEST_F(ServerTest, AnswersAsTheInProcessSearch) {
  const auto snap = sampleSnapshot();
  auto server = startServer([snap] { return snap; });
  ASSERT_TRUE(server);
  const SearchRequest cases[] = {
      {kIndex, "report", TypeFilter::all, PathStyle::posix},
      {kIndex, "rep 2024", TypeFilter::files, PathStyle::posix},
      {kIndex, "re", TypeFilter::folders, PathStyle::posix},
      {kIndex, "docs", TypeFilter::all, PathStyle::windows},
      {kIndex, "会议", TypeFilter::all, PathStyle::posix},
      {kIndex, "nothing-matches", TypeFilter::all, PathStyle::posix},
      {kIndex, "hy", TypeFilter::all, PathStyle::posix, {.pinyin = true}},
      {kIndex, "hy", TypeFilter::all, PathStyle::posix, false},
      // Sorted, the blank query too, and with fewer shown than the windows show.
      {kIndex, "re", TypeFilter::all, PathStyle::posix, {.sort = SortKey::name}},
      {kIndex, "", TypeFilter::files, PathStyle::posix, {.sort = SortKey::date, .reverse = true}},
      {kIndex, "", TypeFilter::all, PathStyle::posix, {.sort = SortKey::size, .show = 2}},
      {kIndex, "會議", TypeFilter::all, PathStyle::posix, {.variants = true}},
      {kIndex, "會議 ｄｏｃｘ", TypeFilter::all, PathStyle::posix, {.variants = true, .fold = true}},
      // The language with variants, sorted.
      {kIndex, "會議|zzz ext:docx", TypeFilter::all, PathStyle::posix, {.variants = true, .sort = SortKey::date}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query + (c.options.pinyin ? " (pinyin)" : "") + (c.options.variants ? " (variants)" : "") +
                 (c.options.fold ? " (fold)" : ""));
    const SearchResult want = search(snap.get(), c.query, c.filter, c.style, ScanPlan{}, c.options);
    if (c.query == "hy") {
      EXPECT_EQ(want.collected, c.options.pinyin ? 1 : 0);  // 会议 by its initials
    }
    if (c.query.starts_with("會議")) {
      EXPECT_GE(want.collected, 1);  // 会议 by its Traditional form
    }
    auto got = searchServed(env_, c, kPatience);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->collected, want.collected);
    ASSERT_EQ(got->shown.size(), want.shown.size());
    for (size_t k = 0; k < want.shown.size(); ++k) {
      EXPECT_EQ(got->shown[k].Path, want.shown[k].Path);
      EXPECT_EQ(got->shown[k].E.Name, want.shown[k].E.Name);
      EXPECT_EQ(got->shown[k].Score, want.shown[k].Score);
    }
  }
}

TEST_F(ServerTest, RefusesWhatItCannotAnswer) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* why;
  };
  const std::string good = encodeRequest({kIndex, "report", TypeFilter::all, PathStyle::posix});
  std::string badFilter = good;
  badFilter[kFrameHeaderBytes + 1] = 9;
  const Case cases[] = {
      {"request over the limit", std::string("\x01\x00\x01\x00", 4), "over the limit"},
      {"malformed request", badFilter, "malformed request"},
      {"another index", encodeRequest({"/other/index.gob", "x", TypeFilter::all, PathStyle::posix}),
       "/other/index.gob"},
  };
  const auto snap = sampleSnapshot();
  auto server = startServer([snap] { return snap; });
  ASSERT_TRUE(server);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = exchange(c.bytes);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().text.find("refused"), std::string::npos) << got.error().text;
    EXPECT_NE(got.error().text.find(c.why), std::string::npos) << got.error().text;
  }
  // The server is still there for a well-formed request.
  EXPECT_TRUE(exchange(good));
}

TEST_F(ServerTest, NoIndexYetIsARefusal) {
  auto server = startServer([] { return std::shared_ptr<const IndexSnapshot>(); });
  ASSERT_TRUE(server);
  auto got = searchServed(env_, {kIndex, "a", TypeFilter::all, PathStyle::posix}, kPatience);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text.find("no index yet"), std::string::npos) << got.error().text;
}

TEST_F(ServerTest, StalledClientsAreClosed) {
  const std::string good = encodeRequest({kIndex, "report", TypeFilter::all, PathStyle::posix});
  struct Case {
    const char* name;
    std::string sent;  // then nothing more
    const char* why;
  };
  const Case cases[] = {
      {"silent", "", "no request"},
      {"half a header", good.substr(0, 2), "no request"},
      {"half a request", good.substr(0, good.size() - 1), "incomplete request"},
  };
  const auto snap = sampleSnapshot();
  auto server = startServer([snap] { return snap; }, ServerLimits{64, Millis(20)});
  ASSERT_TRUE(server);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = connectTo(env_, kIndex);
    ASSERT_TRUE(conn) << conn.error().text;
    ASSERT_TRUE((*conn)->writeAll(c.sent, deadlineIn(kPatience)).ok());
    auto got = readAnswer(**conn);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().text.find(c.why), std::string::npos) << got.error().text;
    expectClosed(**conn);
  }
}

// The thread that takes a client answers it while another waits for the
// next: clients that send nothing hold up nobody (their deadline here is
// longer than the others' patience), and many clients at once, one after
// another, are all answered as threads come and go with them.
TEST_F(ServerTest, ClientsAtOnceAreAnsweredBesideStalledOnes) {
  const auto snap = sampleSnapshot();
  auto server = startServer([snap] { return snap; }, ServerLimits{64, 2 * kPatience});
  ASSERT_TRUE(server);
  std::vector<std::unique_ptr<Connection>> stalled;
  for (int k = 0; k < 3; ++k) {
    auto conn = connectTo(env_, kIndex);
    ASSERT_TRUE(conn) << conn.error().text;
    stalled.push_back(std::move(*conn));
  }
  const SearchRequest req{kIndex, "report", TypeFilter::all, PathStyle::posix};
  const SearchResult want = search(snap.get(), req.query, req.filter, req.style);
  constexpr int kClients = 8, kEach = 25;
  std::vector<std::future<std::string>> clients;
  for (int t = 0; t < kClients; ++t)
    clients.push_back(std::async(std::launch::async, [&] {
      for (int k = 0; k < kEach; ++k) {
        auto got = searchServed(env_, req, kPatience);
        if (!got) return got.error().text;
        if (got->collected != want.collected || got->shown.size() != want.shown.size() ||
            got->shown[0].Path != want.shown[0].Path)
          return std::string("a different answer");
      }
      return std::string();
    }));
  for (auto& c : clients) EXPECT_EQ(c.get(), "");
}

// Clients that trickle a valid request byte by byte hold every place, but
// only until the deadline: another client, refused while they hold them, is
// answered while they are all still sending, and each of them is refused for
// being late.
TEST_F(ServerTest, TricklingClientsHoldTheirPlacesOnlyUntilTheDeadline) {
  const auto snap = sampleSnapshot();
  constexpr size_t kPlaces = 64;
  auto server = startServer([snap] { return snap; }, ServerLimits{kPlaces, Millis(1000)});
  ASSERT_TRUE(server);
  const SearchRequest slow{kIndex, std::string(60, 'r'), TypeFilter::all, PathStyle::posix};
  const std::string bytes = encodeRequest(slow);  // over 10 s at a byte each 100 ms

  std::atomic<size_t> connected{0}, sending{kPlaces}, whole{0};
  std::vector<std::future<std::string>> tricklers;
  for (size_t t = 0; t < kPlaces; ++t)
    tricklers.push_back(std::async(std::launch::async, [&]() -> std::string {
      struct Done {
        std::atomic<size_t>& n;
        ~Done() { --n; }
      } done{sending};
      auto conn = connectTo(env_, kIndex);
      ++connected;
      if (!conn) return "cannot connect: " + conn.error().text;
      size_t sent = 0;
      while (sent < bytes.size() && (*conn)->writeAll(bytes.substr(sent, 1), deadlineIn(kPatience)).ok())
        if (++sent < bytes.size()) std::this_thread::sleep_for(Millis(100));
      if (sent == bytes.size()) ++whole;
      auto got = readAnswer(**conn);
      return got ? std::string("answered") : got.error().text;
    }));
  while (connected < kPlaces) std::this_thread::sleep_for(Millis(5));

  const SearchRequest req{kIndex, "report", TypeFilter::all, PathStyle::posix};
  // An answer counts once a refusal showed every place taken: a client let in
  // before the last trickling ones tells nothing.
  Expected<SearchResult> got = Error{"not tried"};
  bool refused = false;
  size_t wholeBy = 0;  // requests the trickling clients had finished by the last answer
  while (!(got && refused) && sending > 0) {
    got = searchServed(env_, req, kPatience);
    wholeBy = whole;
    if (!got) {
      EXPECT_NE(got.error().text.find("too many clients"), std::string::npos) << got.error().text;
      refused = true;
    }
    std::this_thread::sleep_for(Millis(20));
  }
  ASSERT_TRUE(refused);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(wholeBy, 0u) << "answered only once trickling clients had sent their whole request";
  for (auto& t : tricklers) {
    const std::string why = t.get();
    EXPECT_NE(why.find("incomplete request: not all received in time"), std::string::npos) << why;
  }
}

// Stopping the server ends its waits on clients at once: a client that holds
// its connection, silent or trickling bytes of a request it never finishes,
// finds it closed by the server long before the deadline or its own
// patience would have ended it.
TEST_F(ServerTest, StoppingDoesNotWaitForHeldConnections) {
  struct Case {
    const char* name;
    bool trickle;
  };
  const Case cases[] = {{"silent", false}, {"trickling", true}};
  const auto snap = sampleSnapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = startServer([snap] { return snap; }, ServerLimits{64, 2 * kPatience});
    ASSERT_TRUE(server);
    auto conn = connectTo(env_, kIndex);
    ASSERT_TRUE(conn) << conn.error().text;
    std::atomic<int> sent{0};
    // Ends when the server closes the connection, or after holding it for long.
    auto holder = std::async(std::launch::async, [&, conn = std::move(*conn)]() -> Status {
      const Deadline giveUp = deadlineIn(Millis(10000));
      if (!c.trickle) {
        auto got = readAnswer(*conn);
        return got ? Error{"answered"} : got.error();
      }
      const std::string header("\x60\xea\x00\x00", 4);  // 60,000 bytes to come
      if (Status s = conn->writeAll(header, giveUp); !s.ok()) return s;
      while (std::chrono::steady_clock::now() < giveUp) {
        if (Status s = conn->writeAll("x", giveUp); !s.ok()) return s;
        ++sent;
        std::this_thread::sleep_for(Millis(20));
      }
      return Error{"held to the end"};
    });
    // Give the server a moment to take the client as its own.
    for (int k = 0; k < 5 && sent < 5; ++k) std::this_thread::sleep_for(Millis(20));
    server.reset();
    const Status ended = holder.get();
    ASSERT_FALSE(ended.ok());
    EXPECT_EQ(ended.error().text.find("held to the end"), std::string::npos);
    EXPECT_EQ(ended.error().text.find("in time"), std::string::npos) << ended.error().text;
    if (!c.trickle) {
      EXPECT_NE(ended.error().text.find("the server stops"), std::string::npos) << ended.error().text;
    }
  }
}

TEST_F(ServerTest, ClientsBeyondTheLimitAreRefusedWhileOthersAreServed) {
  const auto snap = sampleSnapshot();
  // The first client's request holds its place until released.
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
  auto server = startServer(
      [&, snap] {
        if (calls++ == 0) {
          entered.set_value();
          released.wait();
        }
        return snap;
      },
      ServerLimits{1, Millis(2000)});
  ASSERT_TRUE(server);
  const SearchRequest req{kIndex, "report", TypeFilter::all, PathStyle::posix};
  // Whatever fails below, the held request is let go, so the server can end.
  struct Releaser {
    std::promise<void>& p;
    ~Releaser() {
      try {
        p.set_value();
      } catch (const std::future_error&) {
      }
    }
  } releaser{release};
  auto first = std::async(std::launch::async, [&] { return searchServed(env_, req, kPatience); });
  // Either the request is held now, or the first client failed (and says why).
  auto held = entered.get_future();
  while (held.wait_for(Millis(10)) != std::future_status::ready) {
    if (first.wait_for(Millis(0)) == std::future_status::ready) {
      auto early = first.get();
      FAIL() << "the first client ended early: " << (early ? "answered" : early.error().text);
    }
  }

  auto second = searchServed(env_, req, kPatience);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().text.find("too many clients"), std::string::npos) << second.error().text;

  release.set_value();
  auto got = first.get();
  EXPECT_TRUE(got) << got.error().text;
  // Its place is free again once the server is done with the first client,
  // which may be a moment after that client has its answer.
  Expected<SearchResult> again = Error{};
  do {
    again = searchServed(env_, req, kPatience);
  } while (!again && again.error().text.find("too many clients") != std::string::npos);
  EXPECT_TRUE(again) << again.error().text;
}

TEST_F(ServerTest, OneServerPerIndexAndNoneAfterItEnds) {
  const auto snap = sampleSnapshot();
  auto first = startServer([snap] { return snap; });
  ASSERT_TRUE(first);
  auto second = QueryServer::start(env_, kIndex, [snap] { return snap; });
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().text.find("already serves"), std::string::npos) << second.error().text;
  EXPECT_TRUE(isAlreadyServed(second.error())) << second.error().text;

  // Another index has its own endpoint.
  EXPECT_TRUE(QueryServer::start(env_, kIndex + ".other", [snap] { return snap; }));

  first.reset();
  const SearchRequest req{kIndex, "report", TypeFilter::all, PathStyle::posix};
  EXPECT_FALSE(searchServed(env_, req, kPatience));
  // The endpoint can be taken again.
  auto again = startServer([snap] { return snap; });
  ASSERT_TRUE(again);
  EXPECT_TRUE(searchServed(env_, req, kPatience));
}

}  // namespace
}  // namespace skimdex::serve
