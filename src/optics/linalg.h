#pragma once

#include "common/image_types.h"

namespace orvo {

// Solves the n x n system A x = b by Gaussian elimination with partial pivoting (the first row
// wins on ties). Fails, leaving x empty, when b is empty, A is not n x n, an element is not
// finite, A is zero, or a pivot is at or below 1e-14 times the largest absolute element of A.
bool SolveLinearSystem(const TDoubleMatrix& a, const TDoubleVector& b, TDoubleVector& x);

// Inverts the n x n matrix A by Gauss-Jordan elimination with the same pivot choice and
// threshold as SolveLinearSystem. Fails, leaving the inverse empty, on an empty, non-square,
// non-finite or zero matrix and on a pivot at or below the threshold.
bool InvertMatrix(const TDoubleMatrix& a, TDoubleMatrix& inverse);

}  // namespace orvo
