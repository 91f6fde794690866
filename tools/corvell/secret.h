// SecretBytes: a growable byte buffer for key material that wipes every
// storage it has used, on growth and on destruction, so that no copy of the
// key is left behind in freed memory.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "Support/secure_wipe.h"

namespace corvell::cli {

class SecretBytes {
 public:
  SecretBytes() = default;
  ~SecretBytes() { Wipe(data_.get(), capacity_); }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  void Append(const void* bytes, std::size_t count) {
    if (count == 0) return;
    if (capacity_ - size_ < count) {
      std::size_t capacity = capacity_ < 64 ? 64 : capacity_;
      while (capacity - size_ < count) capacity *= 2;
      std::unique_ptr<unsigned char[]> grown(new unsigned char[capacity]);
      if (size_ != 0) std::memcpy(grown.get(), data_.get(), size_);
      Wipe(data_.get(), capacity_);
      data_ = std::move(grown);
      capacity_ = capacity;
    }
    std::memcpy(data_.get() + size_, bytes, count);
    size_ += count;
  }

  void Append(unsigned char byte) { Append(&byte, 1); }

  // Drops the last `count` bytes (at most size()).
  void DropBack(std::size_t count) {
    if (count > size_) count = size_;
    size_ -= count;
    Wipe(data_.get() + size_, count);
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  unsigned char back() const { return data_[size_ - 1]; }
  std::string_view view() const {
    return size_ == 0 ? std::string_view()
                      : std::string_view(reinterpret_cast<const char*>(data_.get()), size_);
  }

 private:
  static void Wipe(unsigned char* bytes, std::size_t count) {
    support::SecureWipe(bytes, count);
  }

  std::unique_ptr<unsigned char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace corvell::cli
