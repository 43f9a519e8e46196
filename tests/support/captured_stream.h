#pragma once
// A C stream whose text a test reads back: in memory where the C library offers it
// (open_memstream), else in a temporary file, which Windows' C library needs.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace tgu::testing {

class CapturedStream {
 public:
  CapturedStream() {
#ifdef _WIN32
    file_ = std::fopen((dir_.Path() / "stream").string().c_str(), "w+b");
#else
    file_ = open_memstream(&buffer_, &size_);
#endif
  }
  ~CapturedStream() {
    Close();
#ifndef _WIN32
    std::free(buffer_);  // open_memstream's buffer outlives the stream
#endif
  }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;

  std::FILE* File() const {
    return file_;
  }

  // Everything written so far; the stream stays open.
  std::string Text() {
    if (file_ != nullptr) std::fflush(file_);
#ifdef _WIN32
    if (file_ == nullptr) return closedText_;
    const long end = std::ftell(file_);
    std::string text(static_cast<std::size_t>(end), '\0');
    std::fseek(file_, 0, SEEK_SET);
    const std::size_t read = std::fread(text.data(), 1, text.size(), file_);
    text.resize(read);
    std::fseek(file_, 0, SEEK_END);
    return text;
#else
    return std::string(buffer_, size_);
#endif
  }

  // Closes the stream; Text() still tells what it held.
  void Close() {
    if (file_ == nullptr) return;
#ifdef _WIN32
    closedText_ = Text();
#endif
    std::fclose(file_);
    file_ = nullptr;
  }

 private:
#ifdef _WIN32
  TempDir dir_{"stream"};
  std::string closedText_;
#else
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
#endif
  std::FILE* file_ = nullptr;
};

}  // namespace tgu::testing
