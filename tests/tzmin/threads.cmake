# Tests of tzmin threads and containers.
