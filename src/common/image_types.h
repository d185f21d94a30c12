#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvo {

// The allocator of a plane's values: a value that a resize adds without one given is left as it
// comes rather than cleared, so that a plane made with kUnfilled costs no pass of its own and
// takes its page faults on the threads that first write it.
template <typename T>
class TPlaneAllocator : public std::allocator<T> {
 public:
  template <typename U>
  struct rebind {
    using other = TPlaneAllocator<U>;
  };
  TPlaneAllocator() = default;
  template <typename U>
  TPlaneAllocator(const TPlaneAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Asks a plane's constructor to leave the values unset: for a caller that writes every value
// before any is read.
struct TUnfilled {};
inline constexpr TUnfilled kUnfilled{};

// A row-major plane in one contiguous allocation, indexed (row, column). Debug builds check
// every index.
template <typename T>
class TPlane {
 public:
  TPlane() = default;
  TPlane(const TPlane&) = default;
  TPlane& operator=(const TPlane&) = default;
  // A plane moved from is empty, 0 x 0, so that no code reads its old size over no storage.
  TPlane(TPlane&& other) noexcept
      : width_(std::exchange(other.width_, 0)),
        height_(std::exchange(other.height_, 0)),
        data_(std::move(other.data_)) {
    other.data_.clear();
  }
  TPlane& operator=(TPlane&& other) noexcept {
    if (this != &other) {
      width_ = std::exchange(other.width_, 0);
      height_ = std::exchange(other.height_, 0);
      data_ = std::move(other.data_);
      other.data_.clear();
    }
    return *this;
  }
  ~TPlane() = default;
  TPlane(int width, int height, T fill = T())
      : width_(width > 0 && height > 0 ? width : 0),
        height_(width > 0 && height > 0 ? height : 0),
        data_(static_cast<size_t>(width_) * static_cast<size_t>(height_), fill) {}
  TPlane(int width, int height, TUnfilled)
      : width_(width > 0 && height > 0 ? width : 0), height_(width > 0 && height > 0 ? height : 0) {
    data_.resize(static_cast<size_t>(width_) * static_cast<size_t>(height_));
  }

  int width() const { return width_; }
  int height() const { return height_; }
  bool empty() const { return data_.empty(); }
  size_t size() const { return data_.size(); }

  T& operator()(int row, int col) { return data_[Index(row, col)]; }
  const T& operator()(int row, int col) const { return data_[Index(row, col)]; }
  T* row(int r) {
    assert(r >= 0 && r < height_);
    return data_.data() + static_cast<size_t>(r) * static_cast<size_t>(width_);
  }
  const T* row(int r) const {
    assert(r >= 0 && r < height_);
    return data_.data() + static_cast<size_t>(r) * static_cast<size_t>(width_);
  }
  T* data() { return data_.data(); }
  const T* data() const { return data_.data(); }
  using TValues = std::vector<T, TPlaneAllocator<T>>;
  TValues& values() { return data_; }
  const TValues& values() const { return data_; }

  bool operator==(const TPlane&) const = default;

 private:
  size_t Index(int row, int col) const {
    assert(row >= 0 && row < height_ && col >= 0 && col < width_);
    // Both factors are widened before the product, so a large plane cannot overflow int; at width
    // 4, (2, 1) gives 9.
    return static_cast<size_t>(row) * static_cast<size_t>(width_) + static_cast<size_t>(col);
  }

  int width_ = 0;
  int height_ = 0;
  std::vector<T, TPlaneAllocator<T>> data_;
};

using TDoubleImage = TPlane<double>;
using TByteMask = TPlane<uint8_t>;  // non-zero = inside
using TDoubleVector = std::vector<double>;
using TIntArray = std::vector<int32_t>;
using TStringArray = std::vector<std::string>;
using TDoubleMatrix = std::vector<std::vector<double>>;

}  // namespace orvo
