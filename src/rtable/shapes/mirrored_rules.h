// The rules the four mirrored shapes (symmetric, antisymmetric, hermitian,
// antihermitian) share over every storage: the mirror transform T, which
// carries an entry across the diagonal and undoes itself, and the rule of
// the diagonal with its message.
#pragma once

#include "builtins/builtins.h"
#include "rtable/shapes/shape_support.h"

namespace rtable_shapes {

inline constexpr char kMsgAntiSymmetricDiagonal[] = "attempt to assign non-zero to antisymmetric diagonal";
inline constexpr char kMsgHermitianDiagonal[] = "diagonal of a Hermitian Matrix must be real";
inline constexpr char kMsgAntiHermitianDiagonal[] =
    "diagonal of an anti-Hermitian Matrix must be zero or purely imaginary";

// One policy per shape code:
//   kToken           the shape's part of the member names
//   kZeroDiagonal    the diagonal reads as the rtable's zero, never from the storage
//   kHasDiagonalRule a store on the diagonal is tested (and the sequence forms
//                    compare the index words before decoding them)
//   T(v)             the mirror transform
//   CheckDiagonal(v) raises the shape's message for a refused diagonal value
template <int Shape>
struct MirrorShape;

template <>
struct MirrorShape<RTABLE_INDEX_SYMMETRIC> {
  static constexpr const char *kToken = "Symmetric";
  static constexpr bool kZeroDiagonal = false, kHasDiagonalRule = false;
  static DAG T(DAG v) { return Identity(v); }
  static void CheckDiagonal(DAG) {}
};

template <>
struct MirrorShape<RTABLE_INDEX_ANTISYMMETRIC> {
  static constexpr const char *kToken = "AntiSymmetric";
  static constexpr bool kZeroDiagonal = true, kHasDiagonalRule = true;
  static DAG T(DAG v) { return NegateValue(v); }
  static void CheckDiagonal(DAG v) {
    if (!IsNumericZero(v)) KernelException(kMsgAntiSymmetricDiagonal);
  }
};

template <>
struct MirrorShape<RTABLE_INDEX_HERMITIAN> {
  static constexpr const char *kToken = "Hermitian";
  static constexpr bool kZeroDiagonal = false, kHasDiagonalRule = true;
  static DAG T(DAG v) { return ConjugateElement(v); }
  static void CheckDiagonal(DAG v) {
    if (!IsRealValued(v)) KernelException(kMsgHermitianDiagonal);
  }
};

template <>
struct MirrorShape<RTABLE_INDEX_ANTIHERMITIAN> {
  static constexpr const char *kToken = "AntiHermitian";
  static constexpr bool kZeroDiagonal = false, kHasDiagonalRule = true;
  static DAG T(DAG v) { return NegateConjugateValue(v); }
  static void CheckDiagonal(DAG v) {
    if (!IsNumericZero(SimplifyRe(v))) KernelException(kMsgAntiHermitianDiagonal);
  }
};

constexpr bool IsMirroredShape(int shape) {
  return shape == RTABLE_INDEX_SYMMETRIC || shape == RTABLE_INDEX_ANTISYMMETRIC || shape == RTABLE_INDEX_HERMITIAN ||
         shape == RTABLE_INDEX_ANTIHERMITIAN;
}

// Calls f.template operator()<Shape>() with the mirrored shape as a constant.
template <class F>
constexpr auto WithMirrorShape(int shape, F f) {
  switch (shape) {
    case RTABLE_INDEX_SYMMETRIC: return f.template operator()<RTABLE_INDEX_SYMMETRIC>();
    case RTABLE_INDEX_ANTISYMMETRIC: return f.template operator()<RTABLE_INDEX_ANTISYMMETRIC>();
    case RTABLE_INDEX_HERMITIAN: return f.template operator()<RTABLE_INDEX_HERMITIAN>();
    default: return f.template operator()<RTABLE_INDEX_ANTIHERMITIAN>();
  }
}

}  // namespace rtable_shapes
