// A growable array of trivially copyable values kept in one block.
//
//   fl_core::PodArray<std::uint32_t> ids;
//   ids.push_back(7);  std::span<const std::uint32_t> all = ids.span();
//
// The tree keeps millions of records in these. A block of a megabyte or more is mapped on its own
// and grows with mremap: it moves without copying, so growing never holds the old and the new copy
// at once, and capacity that was reserved but not yet written costs address space, not resident
// memory. (malloc would do the same only until glibc raises its mmap threshold on the first free
// of a large block; from then on every growth below 32 MB copied the whole array.) Smaller blocks
// come from malloc. Allocation failure throws std::bad_alloc. A copy allocates exactly its size.
//
// Writes run front to back, so a large array faults its memory in ahead of them, 128 KiB at a
// time with one madvise(MADV_POPULATE_WRITE) call, instead of one page fault per 4 KiB page:
// on the virtual machines we measure on, a first touch costs as much as the work done on the page
// (80 MB touched page by page: 470 ms; in half-megabyte steps: 240 ms). The step is kept small
// because what is populated ahead but never written still counts as resident memory.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

namespace fl_core {

namespace pod_array_detail {
// Set once the kernel has refused MADV_POPULATE_WRITE (before Linux 5.14): plain faults from then on.
inline std::atomic<bool> populate_refused{false};
}  // namespace pod_array_detail

template <typename T>
class PodArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  PodArray() = default;
  PodArray(const PodArray& other) { assign_copy(other); }
  PodArray(PodArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)),
        faulted_(std::exchange(other.faulted_, 0)) {}
  PodArray& operator=(const PodArray& other) {
    if (this != &other) {
      PodArray copy(other);
      swap(copy);
    }
    return *this;
  }
  PodArray& operator=(PodArray&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
      faulted_ = std::exchange(other.faulted_, 0);
    }
    return *this;
  }
  ~PodArray() { release(); }

  void swap(PodArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(faulted_, other.faulted_);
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
    if (wanted > MAX_BYTES / sizeof(T)) throw std::bad_alloc();
    data_ = static_cast<T*>(reallocate(wanted));
    capacity_ = wanted;
    faulted_ = size_ * sizeof(T);
  }

  void push_back(const T& value) {
    if (size_ == capacity_) grow_for(size_ + 1);
    fault_in_before_writing(size_ + 1);
    data_[size_++] = value;
  }

  // Appends `count` values and returns a pointer to the first of them.
  T* append(const T* values, std::size_t count) {
    if (size_ + count > capacity_) grow_for(size_ + count);
    fault_in_before_writing(size_ + count);
    if (count != 0) std::memcpy(data_ + size_, values, count * sizeof(T));
    T* first = data_ + size_;
    size_ += count;
    return first;
  }

  // Grows to `count` values; new values are `fill`.
  void resize(std::size_t count, const T& fill = T{}) {
    if (count > capacity_) grow_for(count);
    fault_in_before_writing(count);
    for (std::size_t i = size_; i < count; ++i) data_[i] = fill;
    size_ = count;
  }

  void clear() noexcept { size_ = 0; }

 private:
  static constexpr std::size_t MAP_MIN_BYTES = std::size_t{1} << 20;
  static constexpr std::size_t PAGE_BYTES = 4096;
  // Leaves room for rounding a size up to whole pages.
  static constexpr std::size_t MAX_BYTES = static_cast<std::size_t>(-1) / 2;
  static constexpr std::size_t FAULT_AHEAD_BYTES = std::size_t{128} << 10;
  static constexpr std::size_t FAULT_AHEAD_MIN_CAPACITY = std::size_t{4} << 20;

  void fault_in_before_writing(std::size_t end) noexcept {
    if (end * sizeof(T) > faulted_) fault_in_ahead(end * sizeof(T));
  }

  void fault_in_ahead(std::size_t end_bytes) noexcept {
    const std::size_t capacity_bytes = capacity_ * sizeof(T);
    const std::size_t target = std::min(capacity_bytes, end_bytes + FAULT_AHEAD_BYTES);
#ifdef MADV_POPULATE_WRITE
    if (capacity_bytes >= FAULT_AHEAD_MIN_CAPACITY &&
        !pod_array_detail::populate_refused.load(std::memory_order_relaxed)) {
      // Whole pages only: the partial pages at either end take their ordinary fault.
      const auto base = reinterpret_cast<std::uintptr_t>(data_);
      const std::uintptr_t begin = (base + faulted_ + PAGE_BYTES - 1) & ~(PAGE_BYTES - 1);
      const std::uintptr_t end = (base + target) & ~(PAGE_BYTES - 1);
      if (end > begin && ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) != 0 &&
          errno == EINVAL) {
        pod_array_detail::populate_refused.store(true, std::memory_order_relaxed);
      }
    }
#endif
    faulted_ = target;
  }

  static bool is_mapped(std::size_t capacity) noexcept { return capacity * sizeof(T) >= MAP_MIN_BYTES; }
  static std::size_t mapped_bytes(std::size_t capacity) noexcept {
    return (capacity * sizeof(T) + PAGE_BYTES - 1) & ~(PAGE_BYTES - 1);
  }

  // The block for `capacity` values holding the current ones; the old block is gone.
  void* reallocate(std::size_t capacity) {
    if (!is_mapped(capacity)) {
      void* grown = std::realloc(data_, capacity * sizeof(T));
      if (grown == nullptr) throw std::bad_alloc();
      return grown;
    }
    if (is_mapped(capacity_)) {
      void* grown = ::mremap(data_, mapped_bytes(capacity_), mapped_bytes(capacity), MREMAP_MAYMOVE);
      if (grown == MAP_FAILED) throw std::bad_alloc();
      return grown;
    }
    void* mapped = ::mmap(nullptr, mapped_bytes(capacity), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    if (size_ != 0) std::memcpy(mapped, data_, size_ * sizeof(T));
    std::free(data_);
    return mapped;
  }

  void release() noexcept {
    if (data_ == nullptr) return;
    if (is_mapped(capacity_)) {
      ::munmap(data_, mapped_bytes(capacity_));
    } else {
      std::free(data_);
    }
    data_ = nullptr;
  }

  void grow_for(std::size_t needed) {
    std::size_t next = capacity_ < 16 ? 16 : capacity_ * 2;
    if (next < needed) next = needed;
    reserve(next);
  }

  void assign_copy(const PodArray& other) {
    if (other.size_ == 0) return;
    reserve(other.size_);
    fault_in_before_writing(other.size_);
    std::memcpy(data_, other.data_, other.size_ * sizeof(T));
    size_ = other.size_;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t faulted_ = 0;  // bytes from data_ already faulted in (or being written anyway)
};

}  // namespace fl_core
