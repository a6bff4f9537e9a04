// A std::vector whose resize() leaves new elements of a trivial type
// uninitialised (default-initialised) instead of zeroing them. For buffers
// that the code writes in full after every resize: the fill would be wasted
// work. assign(n, v), the fill constructor and push_back still set values.
#ifndef TOVA_UNFILLED_VECTOR_H
#define TOVA_UNFILLED_VECTOR_H

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

template <typename T>
class default_init_allocator : public std::allocator<T> {
 public:
  template <typename U>
  struct rebind {
    using other = default_init_allocator<U>;
  };
  default_init_allocator() noexcept = default;
  template <typename U>
  default_init_allocator(default_init_allocator<U> const& other) noexcept
      : std::allocator<T>(other) {}

  // Value-less construction default-initialises: a double stays unset.
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <typename T>
using unfilled_vector = std::vector<T, default_init_allocator<T>>;

#endif
