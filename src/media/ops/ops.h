// The scaling kernels of rtable_scale: cubic B-spline and nearest-neighbour
// resampling of raw element data, one kernel per kind of data, datatype,
// method and element order.
#pragma once

#include <cstdint>

// The cubic B-spline at t (-2 < t <= 2), in truncated-power form.
double CubicBSplineWeight(double t);

// Image kernels: the source has n1 rows, n2 columns and k channels (1 for two
// dimensions); the result, already made, has m1 rows and m2 columns. A
// destination row r samples the source at r / f1, a column c at c / f2.
typedef void (*ImageScaleKernel)(uint64_t n1, uint64_t n2, uint64_t k, uint64_t m1, double f1, uint64_t m2,
                                 double f2, const void *source, void *result);
void ScaleBSplineFloat64ColumnMajor(uint64_t n1, uint64_t n2, uint64_t k, uint64_t m1, double f1, uint64_t m2,
                                    double f2, const void *source, void *result);
void ScaleBSplineFloat64RowMajor(uint64_t n1, uint64_t n2, uint64_t k, uint64_t m1, double f1, uint64_t m2,
                                 double f2, const void *source, void *result);
void ScaleBSplineInt8ColumnMajor(uint64_t n1, uint64_t n2, uint64_t k, uint64_t m1, double f1, uint64_t m2,
                                 double f2, const void *source, void *result);
void ScaleBSplineInt8RowMajor(uint64_t n1, uint64_t n2, uint64_t k, uint64_t m1, double f1, uint64_t m2, double f2,
                              const void *source, void *result);
void ScaleNearestInt8ColumnMajor(uint64_t n1, uint64_t n2, uint64_t k, uint64_t m1, double f1, uint64_t m2,
                                 double f2, const void *source, void *result);
void ScaleNearestInt8RowMajor(uint64_t n1, uint64_t n2, uint64_t k, uint64_t m1, double f1, uint64_t m2, double f2,
                              const void *source, void *result);
void ScaleNearestFloat64ColumnMajor(uint64_t n1, uint64_t n2, uint64_t k, uint64_t m1, double f1, uint64_t m2,
                                    double f2, const void *source, void *result);
void ScaleNearestFloat64RowMajor(uint64_t n1, uint64_t n2, uint64_t k, uint64_t m1, double f1, uint64_t m2,
                                 double f2, const void *source, void *result);

// Audio kernels: n1 samples of n2 channels (1 for one dimension) resampled to
// m1 samples; sample i of the result samples the source at i / f1.
typedef void (*AudioScaleKernel)(uint64_t n1, uint64_t n2, uint64_t m1, double f1, const void *source, void *result);
void ScaleBSplineAudioColumnMajor(uint64_t n1, uint64_t n2, uint64_t m1, double f1, const void *source,
                                  void *result);
void ScaleBSplineAudioRowMajor(uint64_t n1, uint64_t n2, uint64_t m1, double f1, const void *source, void *result);
void ScaleNearestAudioColumnMajor(uint64_t n1, uint64_t n2, uint64_t m1, double f1, const void *source,
                                  void *result);
void ScaleNearestAudioRowMajor(uint64_t n1, uint64_t n2, uint64_t m1, double f1, const void *source, void *result);
