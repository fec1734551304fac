// POSIX systems keep no change journal of their file systems.
#include "platform/usn_journal.h"

namespace skimdex {

Expected<std::unique_ptr<UsnJournal>> openUsnJournal(const std::string& volume) {
  return Error{"change journal of " + volume + ": not supported on this system"};
}

}  // namespace skimdex
