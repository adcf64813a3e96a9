#!/usr/bin/env python3
# The peer of bench_vectors' BM_SearchBook100k: top 5 of 100,000 x 1,536 float32 vectors by
# cosine similarity, one query at a time, with numpy over the system BLAS.
# Needs: python3-numpy and a BLAS (Debian: libopenblas0-pthread). Run with OPENBLAS_NUM_THREADS=1
# for the single-threaded figure. Prints "queries_per_s <wall> <cpu>": per second of wall-clock
# time and per second of the process's CPU time (on a loaded machine the second is steadier).
import sys
import time

import numpy as np

chunks = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
dims = 1536
rng = np.random.default_rng(7)
book = rng.normal(0.0, 0.03, size=(chunks, dims)).astype(np.float32)
norms = np.linalg.norm(book, axis=1)
query = rng.normal(0.0, 0.03, size=dims).astype(np.float32)


def search(q, k=5):
    scores = (book @ q) / (norms * np.linalg.norm(q))
    top = np.argpartition(-scores, k)[:k]
    return top[np.argsort(-scores[top], kind="stable")]


search(query)  # warm-up
runs = 5
start = time.perf_counter()
cpu_start = time.process_time()
for _ in range(runs):
    search(query)
elapsed = time.perf_counter() - start
cpu = time.process_time() - cpu_start
print(f"queries_per_s {runs / elapsed:.2f} {runs / cpu:.2f}")
