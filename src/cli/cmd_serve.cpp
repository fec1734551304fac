// skimdex-cli serve: answers `search` for an index file from memory, so that
// each search skips loading the file and building its lowercase table. With
// the stored pinyin setting on (search's default), what pinyin matching
// reads of the names is built once serving has begun, not by the first
// search that asks for pinyin; likewise the names folding changes, for the
// stored variants and fold settings.
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>

#include "cli/cli.h"
#include "cli/paths_arg.h"
#include "index/index_file.h"
#include "platform/fs.h"
#include "platform/stop_request.h"
#include "serve/server.h"
#include "settings/config.h"

namespace skimdex::cli {
namespace {

int run(const Args& args, Io& io);
const Command kServe{
    "serve",
    "serve [--index FILE]",
    "answer search from memory",
    "Answers search for the index as it is stored (no rescan) until stopped with Ctrl+C, SIGINT or SIGTERM.",
    {kIndexOption},
    {{"Serve the index; searches in another terminal ask it", "skimdex-cli serve"},
     {"Serve another index file", "skimdex-cli serve --index srv.gob"}},
    run};
const Registrar reg(kServe);

int run(const Args& args, Io& io) {
  ArgParser p(args, kServe, io);
  if (!p.parse()) return 2;
  if (p.helpRequested()) return p.printHelp();
  if (!p.operands().empty()) return p.usageError("unexpected operand " + p.operands().front());

  // Before any thread starts, so that every thread leaves the stop to it.
  struct Stop {
    std::mutex mu;
    std::condition_variable cv;
    bool asked = false;
  };
  auto stop = std::make_shared<Stop>();
  onStopRequest([stop] {
    std::lock_guard lock(stop->mu);
    stop->asked = true;
    stop->cv.notify_all();
  });
  const std::string path = absolutePath(io.fs.style(), indexPathOption(p, io));
  auto loaded = loadSnapshot(io.fs, path);
  if (!loaded) return failToRead(io, "serve", path, loaded.error());
  std::shared_ptr<const IndexSnapshot> snap = std::move(*loaded);
  const size_t entries = snap->entryCount();
  auto server = serve::QueryServer::start(io.env, path, [snap] { return snap; });
  if (!server) return fail(io, "serve", "cannot serve " + path + ": " + server.error().text);
  io.err << "skimdex-cli serve: serving " << path << " (" << entries << " entries) until stopped\n" << std::flush;
  if (storedPinyin(io)) snap->buildPinyin();
  const Config stored = loadConfig(Host{io.fs, io.env});
  if (const FoldMode mode = foldMode(stored.Variants, stored.Fold); mode != FoldMode::none) snap->buildFold(mode);
  {
    std::unique_lock lock(stop->mu);
    stop->cv.wait(lock, [&] { return stop->asked; });
  }
  server->reset();
  return 0;
}

}  // namespace
}  // namespace skimdex::cli
