// The output of qvrun --emit as the compiler makes it: a compile output sink that keeps the code blocks and,
// once the compile has succeeded, writes the container file (its start, then the blocks).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "compiler/uQvCompiler.h"

class TEmitFile : public TQvCompileOutputSink {
 public:
  // The code blocks are held in memory up to AHeldBytes; beyond that they all go to an unnamed temporary
  // file, so that a large container is never held whole (where no temporary file can be made, they stay in
  // memory). The debug text, which --emit does not write, is dropped.
  static constexpr size_t kDefaultHeldBytes = size_t(8) << 20;
  explicit TEmitFile(size_t AHeldBytes = kDefaultHeldBytes) : FHeldLimit(AHeldBytes) {}
  ~TEmitFile() override;
  TEmitFile(const TEmitFile&) = delete;
  TEmitFile& operator=(const TEmitFile&) = delete;

  void CodeBlocks(const char* AData, size_t ASize) override;
  void TakeCodeBlocks(std::string& ARun) override;
  void DebugText(const char*, size_t) override {}
  void ContainerHead(std::string& AHead) override { FHead.swap(AHead); }

  // Whether the blocks went to the temporary file.
  bool Spilled() const { return FSpill != nullptr; }

  // Writes the container to AName (after a successful compile). The file is written over in place and cut to
  // the container's size: a file that is emptied and written again would have its data forced out to the
  // disk when it is closed, by file systems that guard replaced files so. On failure AErrno tells why.
  bool Write(const std::string& AName, int& AErrno);

 private:
  bool SpillHeld();
  // Whether a run of ASize bytes is held (the held ones go to the temporary file first when it would be
  // too many).
  bool Holds(size_t ASize);

  size_t FHeldLimit;
  size_t FHeldBytes = 0;
  std::vector<std::string> FHeld;  // the runs of code blocks while they are held
  std::FILE* FSpill = nullptr;     // the temporary file, once they went there
  bool FNoSpill = false;           // no temporary file could be made
  std::string FHead;
  int FErrno = 0;
};
