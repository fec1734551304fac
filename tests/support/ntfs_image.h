// A real NTFS image with the fixed test tree (tools/ntfs-image.sh), built
// once beside the test program (or in $SKIMDEX_NTFS_IMAGES) and mounted
// read-only with ntfs-3g for as long as the object lives. The destructor
// unmounts and waits for the ntfs-3g process to end. POSIX only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace skimdex::test {

class NtfsImage {
 public:
  // The mounted image, or null with `*whyNot` saying why (tools or FUSE
  // missing: the caller skips).
  static std::unique_ptr<NtfsImage> mount(const std::string& kind, std::string* whyNot,
                                          const std::string& options = "ro,noatime") {
    const char* env = std::getenv("SKIMDEX_NTFS_IMAGES");
    // Beside the test program, so a run from any folder finds the one image.
    const std::string dir =
        env && *env ? env : (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "ntfs-images").string();
    const std::string build = std::string(SKIMDEX_SOURCE_DIR) + "/tools/ntfs-image.sh " + kind + " '" + dir + "'";
    const int rc = std::system(build.c_str());
    if (rc != 0) {
      *whyNot = WIFEXITED(rc) && WEXITSTATUS(rc) == 77 ? "ntfs-3g, mkntfs or FUSE is not available"
                                                       : "building the " + kind + " image failed";
      return nullptr;
    }
    auto img = std::unique_ptr<NtfsImage>(new NtfsImage);
    img->image = dir + "/" + kind + ".img";
    char tmpl[] = "/tmp/skimdex-ntfs-XXXXXX";
    if (!::mkdtemp(tmpl)) return *whyNot = "no temporary folder", nullptr;
    img->mountPoint = tmpl;
    const std::string opts = options + ",no_detach";
    std::vector<const char*> argv = {"ntfs-3g", "-o", opts.c_str(), img->image.c_str(), img->mountPoint.c_str(),
                                     nullptr};
    // Quiet: it reports every reparse tag it has no plugin for.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = ::posix_spawnp(&img->pid_, "ntfs-3g", &quiet, nullptr, const_cast<char**>(argv.data()),
                                       environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) return img->pid_ = 0, *whyNot = "ntfs-3g cannot be started", nullptr;
    for (int i = 0; i < 200 && !img->mounted(); ++i) {
      int status = 0;
      if (::waitpid(img->pid_, &status, WNOHANG) == img->pid_) {
        img->pid_ = 0;
        return *whyNot = "ntfs-3g cannot mount (no FUSE?)", nullptr;
      }
      ::usleep(20000);
    }
    if (!img->mounted()) return *whyNot = "ntfs-3g did not mount in time", nullptr;
    return img;
  }

  ~NtfsImage() {
    if (pid_) {
      const std::string cmd = "fusermount -u '" + mountPoint + "'";
      if (std::system(cmd.c_str()) != 0) ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    std::filesystem::remove(mountPoint, ec);
  }

  std::string image;
  std::string mountPoint;

 private:
  NtfsImage() = default;
  bool mounted() const {
    struct stat a {
    }, b{};
    return ::stat(mountPoint.c_str(), &a) == 0 && ::stat((mountPoint + "/..").c_str(), &b) == 0 && a.st_dev != b.st_dev;
  }
  pid_t pid_ = 0;
};

}  // namespace skimdex::test
