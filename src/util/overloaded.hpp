// One callable from several lambdas, for std::visit over a variant.
#pragma once

namespace vyr {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace vyr
