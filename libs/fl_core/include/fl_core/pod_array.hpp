// A growable array of trivially copyable values kept in one malloc'd block.
//
//   fl_core::PodArray<std::uint32_t> ids;
//   ids.push_back(7);  std::span<const std::uint32_t> all = ids.span();
//
// The tree keeps millions of records in these. Growth goes through realloc, which glibc serves for
// large blocks with mremap: the block moves without copying, so growing never holds the old and the
// new copy at once, and capacity that was reserved but not yet written costs address space, not
// resident memory. Allocation failure throws std::bad_alloc. A copy allocates exactly its size.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

namespace fl_core {

template <typename T>
class PodArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  PodArray() = default;
  PodArray(const PodArray& other) { assign_copy(other); }
  PodArray(PodArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  PodArray& operator=(const PodArray& other) {
    if (this != &other) {
      PodArray copy(other);
      swap(copy);
    }
    return *this;
  }
  PodArray& operator=(PodArray&& other) noexcept {
    if (this != &other) {
      std::free(data_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ~PodArray() { std::free(data_); }

  void swap(PodArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] T* data() noexcept { return data_; }
  [[nodiscard]] const T* data() const noexcept { return data_; }
  [[nodiscard]] T& operator[](std::size_t i) noexcept { return data_[i]; }
  [[nodiscard]] const T& operator[](std::size_t i) const noexcept { return data_[i]; }
  [[nodiscard]] std::span<const T> span() const noexcept { return {data_, size_}; }
  [[nodiscard]] std::size_t bytes_reserved() const noexcept { return capacity_ * sizeof(T); }

  void reserve(std::size_t wanted) {
    if (wanted <= capacity_) return;
    if (wanted > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* grown = std::realloc(data_, wanted * sizeof(T));
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(grown);
    capacity_ = wanted;
  }

  void push_back(const T& value) {
    if (size_ == capacity_) grow_for(size_ + 1);
    data_[size_++] = value;
  }

  // Appends `count` values and returns a pointer to the first of them.
  T* append(const T* values, std::size_t count) {
    if (size_ + count > capacity_) grow_for(size_ + count);
    if (count != 0) std::memcpy(data_ + size_, values, count * sizeof(T));
    T* first = data_ + size_;
    size_ += count;
    return first;
  }

  // Grows to `count` values; new values are `fill`.
  void resize(std::size_t count, const T& fill = T{}) {
    if (count > capacity_) grow_for(count);
    for (std::size_t i = size_; i < count; ++i) data_[i] = fill;
    size_ = count;
  }

  void clear() noexcept { size_ = 0; }

 private:
  void grow_for(std::size_t needed) {
    std::size_t next = capacity_ < 16 ? 16 : capacity_ * 2;
    if (next < needed) next = needed;
    reserve(next);
  }

  void assign_copy(const PodArray& other) {
    if (other.size_ == 0) return;
    reserve(other.size_);
    std::memcpy(data_, other.data_, other.size_ * sizeof(T));
    size_ = other.size_;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace fl_core
