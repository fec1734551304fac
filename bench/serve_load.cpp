// Queries a running server (skimdex-cli serve) from several clients at once
// and follows the server process's resident memory as the queries add up:
//
//   serve_load --index I --queries Q --pid PID [--count N] [--clients C]
//
// The clients take the queries of Q (bench/queries.txt form) in turn and
// ask through the same client `search` uses. A row every tenth of the count:
// queries so far, the server's VmRSS and VmHWM, failed queries (the first
// failure's reason is printed at the end), seconds since the start; and a
// last row two seconds after the last query. Every
// client stops at the count, or after ten minutes, whichever comes first.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/fs.h"
#include "serve/client.h"

using namespace skimdex;

namespace {

// "VmRSS:   1234 kB" and the like, in MiB; -1 when unreadable.
double procStatusMiB(long pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field))) / 1024.0;
  return -1;
}

std::vector<std::string> readQueries(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    out.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string index, queriesPath;
  long pid = 0;
  long count = 1000000;
  int clients = 16;
  for (int k = 1; k + 1 < argc; k += 2) {
    const std::string a = argv[k], v = argv[k + 1];
    if (a == "--index") index = v;
    else if (a == "--queries") queriesPath = v;
    else if (a == "--pid") pid = std::stol(v);
    else if (a == "--count") count = std::stol(v);
    else if (a == "--clients") clients = std::stoi(v);
  }
  const std::vector<std::string> queries = readQueries(queriesPath);
  if (index.empty() || queries.empty() || pid <= 0 || count <= 0 || clients <= 0) {
    std::cerr << "usage: serve_load --index I --queries Q --pid PID [--count N] [--clients C]\n";
    return 2;
  }
  auto absolute = realFileSystem().realPath(index);
  if (!absolute) {
    std::cerr << "serve_load: " << index << ": " << absolute.error().text << "\n";
    return 2;
  }

  std::atomic<long> next{0}, done{0}, failed{0};
  std::mutex firstMu;
  std::string firstFailure;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t)
    threads.emplace_back([&] {
      for (long k; (k = next++) < count && std::chrono::steady_clock::now() < until;) {
        const serve::SearchRequest req{*absolute, queries[size_t(k) % queries.size()], TypeFilter::all,
                                       PathStyle::posix};
        if (auto got = serve::searchServed(realEnvironment(), req); !got && failed++ == 0) {
          std::lock_guard lock(firstMu);
          firstFailure = got.error().text;
        }
        ++done;
      }
    });

  const auto began = std::chrono::steady_clock::now();
  auto row = [&](const char* what, long n) {
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("%10s %10ld %10.1f %10.1f %8ld %8.1f\n", what, n, procStatusMiB(pid, "VmRSS:"),
                procStatusMiB(pid, "VmHWM:"), failed.load(), s);
    std::fflush(stdout);
  };
  std::printf("%10s %10s %10s %10s %8s %8s\n", "", "queries", "RSS MiB", "HWM MiB", "failed", "s");
  row("start", 0);
  const long step = std::max(1L, count / 10);
  long shownAt = 0;
  for (;;) {
    const long n = done.load();
    const bool finished = n >= count || std::chrono::steady_clock::now() >= until;
    if (n - shownAt >= step || finished) {
      shownAt = n;
      row("load", n);
    }
    if (finished) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (auto& t : threads) t.join();
  // And once the server has had a moment with no client.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  row("idle", done.load());
  if (!firstFailure.empty()) std::printf("first failure: %s\n", firstFailure.c_str());
  return failed.load() ? 1 : 0;
}
