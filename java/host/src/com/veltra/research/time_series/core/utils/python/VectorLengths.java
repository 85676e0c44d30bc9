package com.veltra.research.time_series.core.utils.python;

final class VectorLengths {
    private VectorLengths() {}

    /** 0 is allowed: values of shape (n, 0) give empty vectors. */
    static int check(int vectorLength) {
        if (vectorLength < 0) throw new IllegalArgumentException("negative vector length: " + vectorLength);
        return vectorLength;
    }
}
