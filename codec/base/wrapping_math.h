// Integer arithmetic that wraps like the format's own: the prediction stages add, subtract and
// multiply in two's complement of the sample width, so overflow wraps instead of being
// undefined behaviour.
#pragma once

#include <type_traits>

template <class T>
inline T WrapAdd(T a, T b) {
    using U = typename std::make_unsigned<T>::type;
    return T(U(a) + U(b));
}
template <class T>
inline T WrapSub(T a, T b) {
    using U = typename std::make_unsigned<T>::type;
    return T(U(a) - U(b));
}
template <class T>
inline T WrapMul(T a, T b) {
    using U = typename std::make_unsigned<T>::type;
    return T(U(a) * U(b));
}
