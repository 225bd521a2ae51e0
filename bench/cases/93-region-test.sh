# Lumenhook's region test on the CPU (bench_region_test, Google Benchmark): a 1920x1080 region of
# an unchanged frame beside memcmp of the same bytes, changes in the last row and in every row,
# differences within the threshold in every row, and ten 200x50 regions.
"$build/bench/bench_region_test" --benchmark_min_time=0.5
