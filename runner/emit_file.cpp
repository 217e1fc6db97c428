/*
 * Collects the container's code blocks during a compile, in memory at first and in a temporary
 * file once they would pass the limit, then writes the head and the blocks to the named file. Both
 * ways of adding a run ask Holds where it belongs. The first error stays in FErrno: later runs are
 * dropped, and Write gives up before it opens the output.
 */
#include "emit_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes ASize bytes at the file's position; false with errno set when that fails.
bool WriteAll(int AFile, const char* AData, size_t ASize) {
  while (ASize > 0) {
    const ssize_t n = ::write(AFile, AData, ASize);
    if (n < 0) {
      // A signal can interrupt the call before a byte is written; the same bytes are then tried
      // again.
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    AData += n;
    ASize -= size_t(n);
  }
  return true;
}

}  // namespace

TEmitFile::~TEmitFile() {
  if (FSpill != nullptr) std::fclose(FSpill);
}

bool TEmitFile::SpillHeld() {
  FSpill = std::tmpfile();
  if (FSpill == nullptr) {
    FNoSpill = true;
    return false;
  }
  for (const std::string& run : FHeld)
    if (FErrno == 0 && std::fwrite(run.data(), 1, run.size(), FSpill) != run.size()) FErrno = errno != 0 ? errno : EIO;
  // Swapping with an empty vector frees the storage, which clear would keep as capacity.
  std::vector<std::string>().swap(FHeld);
  FHeldBytes = 0;
  return true;
}

bool TEmitFile::Holds(size_t ASize) {
  // A total equal to the limit still fits: with a limit of 10 and 6 bytes held, 4 more stay in
  // memory, while 5 more move everything out. FNoSpill prevents a second attempt after a failed
  // one.
  if (FSpill == nullptr && !FNoSpill && FHeldBytes + ASize > FHeldLimit) SpillHeld();
  return FSpill == nullptr;
}

void TEmitFile::CodeBlocks(const char* AData, size_t ASize) {
  if (FErrno != 0 || ASize == 0) return;
  if (Holds(ASize)) {
    FHeld.emplace_back(AData, ASize);
    FHeldBytes += ASize;
  } else if (std::fwrite(AData, 1, ASize, FSpill) != ASize) {
    FErrno = errno != 0 ? errno : EIO;
  }
}

// A held run is taken as it is, without a copy.
void TEmitFile::TakeCodeBlocks(std::string& ARun) {
  if (FErrno == 0 && !ARun.empty() && Holds(ARun.size())) {
    FHeldBytes += ARun.size();
    FHeld.push_back(std::move(ARun));
  } else {
    CodeBlocks(ARun.data(), ARun.size());
  }
}

bool TEmitFile::Write(const std::string& AName, int& AErrno) {
  AErrno = FErrno;
  if (AErrno == 0 && FSpill != nullptr && (std::fflush(FSpill) != 0 || std::fseek(FSpill, 0, SEEK_SET) != 0))
    AErrno = errno != 0 ? errno : EIO;
  if (AErrno != 0) return false;
  const int out = ::open(AName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (out < 0) {
    AErrno = errno;
    return false;
  }
  off_t written = 0;
  auto put = [&](const char* AData, size_t ASize) {
    if (!WriteAll(out, AData, ASize)) return false;
    written += off_t(ASize);
    return true;
  };
  bool ok = put(FHead.data(), FHead.size());
  for (const std::string& run : FHeld) ok = ok && put(run.data(), run.size());
  if (ok && FSpill != nullptr) {
    std::vector<char> buffer(size_t(1) << 18);
    for (;;) {
      const size_t n = std::fread(buffer.data(), 1, buffer.size(), FSpill);
      if (n == 0) {
        if (std::ferror(FSpill) != 0) {
          errno = errno != 0 ? errno : EIO;
          ok = false;
        }
        break;
      }
      if (!put(buffer.data(), n)) {
        ok = false;
        break;
      }
    }
  }
  // errno is saved here, before the calls below can change it.
  if (!ok) AErrno = errno != 0 ? errno : EIO;
  // What a longer file held beyond the container goes (also after a failed write, which leaves a file of
  // what was written, as if it had been emptied first).
  struct stat info;
  if (fstat(out, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > written && ftruncate(out, written) != 0 &&
      ok) {
    AErrno = errno;
    ok = false;
  }
  if (::close(out) != 0 && ok) {
    AErrno = errno;
    ok = false;
  }
  return ok;
}
